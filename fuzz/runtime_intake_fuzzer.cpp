// The sensor runtime's byte intake: a runtime initialised afresh for every input
// (parameters of a the simulated right glove) fed the input in pieces, with its
// module-to-fingertip calibration running on the stream. The parameter files
// are opened, then unlinked with their folder before the first input: the
// runtime reads them through /proc/self/fd, so nothing stays on disk even
// when the harness dies.
#include "FuzzTempDir.h"
#include "GloveSimEngine.h"
#include "orvelle_magsensor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_paths;

std::string blobText(const std::vector<std::uint8_t>& b)
{
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = true;
    const orv::glovesim::GloveSimEngine glove(config, 0);
    orv::fuzz::FuzzTempDir dir;
    auto keep = [&](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            __builtin_trap();
        g_paths.push_back("/proc/self/fd/" + std::to_string(fd));
    };
    keep(dir.write("TX.param", blobText(glove.txBlob())));
    for (int c = 0; c < 6; ++c)
        keep(dir.write("RX_" + std::to_string(c) + ".param", blobText(glove.rxBlob(c))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    orvelle_magsensor::Runtime rt;
    std::vector<std::string> info, errors;
    if (!rt.initialize(g_paths, 120.0, (data[0] & 1) ? orvelle_magsensor::Handedness::Right
                                                     : orvelle_magsensor::Handedness::Left, &info, &errors))
        __builtin_trap();
    const std::size_t step = 1 + data[0] % 241;
    if (data[0] & 0x80)
        rt.startMod2FtCalib();
    rt.setEnableZupt(data[0] & 0x40);
    rt.setEnablePureMag(data[0] & 0x20);
    std::vector<orvelle_magsensor::Frame> frames;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t n = std::min(step, size - at);
        const int got = rt.processBytes(data + at, n, frames);
        if (got < 0 || static_cast<std::size_t>(got) != frames.size())
            __builtin_trap();
    }
    (void)rt.mod2FtCalibStatusMessage();
    return 0;
}
