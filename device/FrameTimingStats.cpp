/*
 * Keeps one process-wide set of timing counters per hand.
 */
#include "FrameTimingStats.h"

#include "HandId.h"

namespace orv {

std::atomic<std::uint8_t> timingDisplayFlags{0};

namespace {
FrameTimingStats g_stats[2];
}

// Fields are zeroed one by one, so a concurrent reader may see old and zero values mixed.
void FrameTimingStats::reset()
{
    runtimeUs.store(0);
    ikUs.store(0);
    udpUs.store(0);
    totalUs.store(0);
    batches.store(0);
    ikRuns.store(0);
    pendingUdpUs.store(0);
}

FrameTimingStats& frameTimingStats(int hand) { return g_stats[handFromInt(hand)]; }

} // namespace orv
