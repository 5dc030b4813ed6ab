// The view's binary glTF loader, as a hand model (first byte odd) or as the
// body model, on a file in a temporary folder; then the node matrices of what
// it accepted.
#include "FuzzTempDir.h"
#include "GlbLoader.h"
#include "HandRestData.h"
#include "SkinnedGlbModel.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int mode = (data[0] & 1) ? 1 : 2;
    orv::fuzz::FuzzTempDir dir;
    if (!dir.ok())
        return 0;
    const std::string path = dir.write("model.glb", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    orv::SkinnedGlbModel model;
    if (orv::loadSkinnedGlb(QString::fromStdString(path), &model, mode))
        (void)orv::computeGlobalMatrices(model);
    return 0;
}
