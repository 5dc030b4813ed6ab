// The view's sensor shell loader: a .gltf text and its buffer "sensor.bin"
// (two parts of the input) in a temporary folder.
#include "FuzzParts.h"
#include "FuzzTempDir.h"
#include "SensorMesh.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = orv::fuzz::splitParts(data, size, 2);
    orv::fuzz::FuzzTempDir dir;
    if (!dir.ok())
        return 0;
    const std::string path = dir.write("sensor.gltf", parts[0]);
    dir.write("sensor.bin", parts[1]);
    orv::SensorMesh mesh;
    mesh.load(QString::fromStdString(path));
    return 0;
}
