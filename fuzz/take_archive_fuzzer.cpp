// A calibration take archive as the calibration library reads it: the input
// as the whole file, then (so the fuzzer gets past the members' CRCs) the
// input's six parts as the six members the reader wants, packed by the
// program's own stored-ZIP writer. A take read as good must hold what it says.
#include "FuzzParts.h"
#include "NpzFormat.h"
#include "TakeReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char* const kMembers[] = {"schema_version.npy", "hand.npy", "gesture.npy", "monotonic_ns.npy",
                                "coil_pos_mm.npy", "coil_quat_xyzw.npy"};

void read(const std::vector<std::uint8_t>& bytes)
{
    orv::handcalib::Take take;
    std::string error;
    const auto result = orv::handcalib::parseTake(bytes, "left", "flat", &take, &error);
    if (result != orv::handcalib::TakeError::None) {
        if (error.empty())
            __builtin_trap();   // a refusal without a reason
        return;
    }
    if (take.count == 0 || take.monotonicNs.size() != take.count || take.coilPosMm.size() != take.count * 15
        || take.coilQuatXyzw.size() != take.count * 20 || take.hand != "left" || take.gesture != "flat")
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read(std::vector<std::uint8_t>(data, data + size));

    const auto parts = orv::fuzz::splitParts(data, size, 6);
    std::vector<orv::NpzEntry> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        orv::NpzEntry entry;
        entry.name = kMembers[i];
        entry.data.assign(parts[i].begin(), parts[i].end());
        entries.push_back(std::move(entry));
    }
    read(orv::buildStoredZip(entries));
    return 0;
}
