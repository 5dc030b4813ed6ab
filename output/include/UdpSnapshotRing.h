// Direct-mode queue between the hand worker threads (producers) and the UDP
// send thread (consumer): 16 snapshots, the oldest dropped when full, plus the
// "drain posted" flag so a burst of frames posts one drain call, and a wake-up
// for a drain that waits a little for the next frame. Thread-safe; the lock is
// held only to copy one snapshot.
#pragma once

#include "HandFrameSnapshot.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv {

class UdpSnapshotRing {
public:
    static constexpr int kCapacity = 16;

    struct PushResult {
        bool droppedOldest = false;   // the ring was full; its oldest entry is gone
        bool drainWasPosted = false;  // a drain was already queued or running
    };

    // Producer: queue a copy and mark a drain as posted; wakes a drain that
    // waits in waitForEntry().
    PushResult push(const HandFrameSnapshot& snap);

    // Consumer: take the oldest entry. Returns false (and clears the posted
    // flag) when the ring is empty or stop is set.
    bool popOldest(HandFrameSnapshot& out, bool stop);

    // Consumer: like popOldest() but leaves the posted flag set when empty
    // (the drain goes on waiting for frames).
    bool takeOldest(HandFrameSnapshot& out, bool stop);
    // Consumer: waits up to timeout for an entry, or until wakeConsumer().
    // True when an entry is queued.
    bool waitForEntry(std::chrono::nanoseconds timeout);
    // Any thread: ends a waitForEntry() now (or the next one).
    void wakeConsumer();

    // Empty the ring; the posted flag is left alone (a queued drain still runs).
    void clear();

    int size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    std::array<HandFrameSnapshot, kCapacity> m_ring{};
    int m_writeIndex = 0;
    int m_count = 0;
    bool m_drainPosted = false;
};

} // namespace orv
