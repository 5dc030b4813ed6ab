// What the windows show of the UDP output's counters, as a plain value the
// controller fills, so that the ui never reaches the output coordinator.
// Plain value; any thread.
#pragma once

#include <cstdint>

namespace orv {

// Counts of the UDP output since the program started.
struct UdpSendCounts {
    std::uint64_t sent = 0;        // datagrams written whole
    std::uint64_t failed = 0;      // datagrams that failed or had no target
    std::uint64_t frames = 0;      // hand frames taken for sending
    std::uint64_t ringDrops = 0;   // oldest frames dropped from a full ring
};

} // namespace orv
