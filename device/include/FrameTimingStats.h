// Per-hand processing-time sums of the live frame path (sensor runtime, IK step,
// UDP submit, whole read) and the process-wide switch byte that turns them on.
// Written by the hand worker threads and the controller's frame handler, read
// and reset by the view's timing overlay; every field is atomic, any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

struct FrameTimingStats {
    std::atomic<std::uint64_t> runtimeUs{0};    // processBytes time
    std::atomic<std::uint64_t> ikUs{0};         // IK step time
    std::atomic<std::uint64_t> udpUs{0};        // UDP submit time, moved in from pendingUdpUs
    std::atomic<std::uint64_t> totalUs{0};      // whole read, frame handlers included
    std::atomic<std::uint32_t> batches{0};      // reads counted
    std::atomic<std::uint32_t> ikRuns{0};       // reads whose IK step was timed
    std::atomic<std::uint32_t> pendingUdpUs{0}; // added by the frame handler

    // Zeroes every sum (the readers usually exchange field by field instead).
    void reset();
};

// Bit 0: total timing; bit 1: per-module timing.
inline constexpr std::uint8_t kTimingTotal = 0x01;
inline constexpr std::uint8_t kTimingPerModule = 0x02;

// Set by the controller's timing switches.
extern std::atomic<std::uint8_t> timingDisplayFlags;

// The process-wide block of a hand: 0 left, any other value right.
FrameTimingStats& frameTimingStats(int hand);

} // namespace orv
