// Direct-mode queue between the hand worker threads (producers) and whoever
// sends their frames: 16 snapshots, the oldest dropped when full. The thread
// that finds the ring empty and nobody sending claims the sender role and
// sends its own frame at once (no copy, no hand-over); a frame that arrives
// meanwhile is queued and sent by that sender before it lets the role go. A
// posted drain on the send thread holds the same role (the "drain posted"
// flag), so a burst posts one drain call and frames leave in order.
// Thread-safe; the lock is held only to copy one snapshot.
#pragma once

#include "HandFrameSnapshot.h"

#include <array>
#include <mutex>

namespace orv {

class UdpSnapshotRing {
public:
    static constexpr int kCapacity = 16;

    struct PushResult {
        bool droppedOldest = false;   // the ring was full; its oldest entry is gone
        bool drainWasPosted = false;  // a drain was queued or running, or a direct sender will take it
    };

    // Producer: when nothing is queued, no drain is posted and nobody sends,
    // takes the sender role and returns true (the caller sends its frame, then
    // calls finishDirect until it returns false). Otherwise returns false.
    bool tryClaimDirect();
    // Direct sender: the oldest frame queued meanwhile, keeping the role; or
    // false, and the role is let go (also when stop is set).
    bool finishDirect(HandFrameSnapshot& out, bool stop);

    // Producer: queue a copy. Unless a drain is posted or a direct sender is
    // at work, marks a drain as posted (the caller then posts one).
    PushResult push(const HandFrameSnapshot& snap);

    // Drain: take the oldest entry. Returns false (and clears the posted flag)
    // when the ring is empty or stop is set.
    bool popOldest(HandFrameSnapshot& out, bool stop);

    // Empty the ring; the posted flag is left alone (a queued drain still runs).
    void clear();

    int size() const;

private:
    bool takeOldestLocked(HandFrameSnapshot& out);

    mutable std::mutex m_mutex;
    std::array<HandFrameSnapshot, kCapacity> m_ring{};
    int m_writeIndex = 0;
    int m_count = 0;
    bool m_drainPosted = false;
    bool m_directSending = false;
};

} // namespace orv
