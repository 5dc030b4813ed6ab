// Reader of one take archive (a stored ZIP of NPY arrays): every offset and size
// is checked against the file, since the file comes from the user's folder.
// Pure C++, any thread; touches nothing shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::handcalib {

struct Take {
    std::string hand;                      // "left" / "right"
    std::string gesture;
    std::size_t count = 0;                 // samples
    std::vector<std::int64_t> monotonicNs; // count
    std::vector<double> coilPosMm;         // count * 5 * 3, hardware axes of the source
    std::vector<double> coilQuatXyzw;      // count * 5 * 4
};

enum class TakeError { None, File, Data };

// Reads path; on failure returns the kind and writes a reason. Fails on a
// malformed archive, a wrong side or gesture, or no samples.
TakeError readTake(const std::string& path, const std::string& side, const std::string& gesture, Take* out,
                   std::string* error);
// Same from bytes in memory (the file's content).
TakeError parseTake(const std::vector<std::uint8_t>& bytes, const std::string& side, const std::string& gesture,
                    Take* out, std::string* error);

} // namespace orv::handcalib
