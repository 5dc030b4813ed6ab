// The glove's sample stream: the pure packet decoder at the front of the input
// and the incremental decoder over the input cut at arbitrary points.
#include "SampleWire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t step = 1 + data[0] % 251;
    std::span<const std::uint8_t> rest(data + 1, size - 1);

    orv::wire::SamplePacket packet;
    std::span<const std::uint8_t> front = rest;
    while (!front.empty()) {
        const orv::wire::DecodeResult r = orv::wire::decodeSample(front, &packet);
        if (r.status == orv::wire::DecodeStatus::NeedMore)
            break;
        if (r.consumed == 0 || r.consumed > front.size())
            __builtin_trap();   // no progress or past the end
        front = front.subspan(r.consumed);
    }

    orv::wire::SampleStreamDecoder decoder;
    std::vector<orv::wire::SamplePacket> packets;
    std::size_t fed = 0;
    while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        decoder.push(rest.first(n), packets);
        rest = rest.subspan(n);
        fed += n;
    }
    if (decoder.packets() * orv::wire::kSamplePacketSize > fed)
        __builtin_trap();
    return 0;
}
