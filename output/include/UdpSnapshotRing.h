// Direct-mode queue between the hand worker threads (producers) and the UDP
// send thread (consumer): 16 snapshots, the oldest dropped when full, plus the
// "drain posted" flag so a burst of frames posts one drain call. Thread-safe;
// the lock is held only to copy one snapshot.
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
        bool drainWasPosted = false;  // a drain was already queued or running
    };

    // Producer: queue a copy and mark a drain as posted.
    PushResult push(const HandFrameSnapshot& snap);

    // Consumer: take the oldest entry. Returns false (and clears the posted
    // flag) when the ring is empty or stop is set.
    bool popOldest(HandFrameSnapshot& out, bool stop);

    // Empty the ring; the posted flag is left alone (a queued drain still runs).
    void clear();

    int size() const;

private:
    mutable std::mutex m_mutex;
    std::array<HandFrameSnapshot, kCapacity> m_ring{};
    int m_writeIndex = 0;
    int m_count = 0;
    bool m_drainPosted = false;
};

} // namespace orv
