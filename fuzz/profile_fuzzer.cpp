// The calibration profile file (OVP1) as it is read back from disk.
#include "ProfileFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (orv::handik::decodeProfile(bytes, &text) == 0) {
        // What was accepted must encode back to the same file.
        if (orv::handik::encodeProfile(text) != bytes)
            __builtin_trap();
    }
    return 0;
}
