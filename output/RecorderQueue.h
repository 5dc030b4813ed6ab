// Bounded frame queue between the hand worker threads (producers) and one
// recorder writer thread (consumer): a full queue drops its oldest frame and
// counts the drop. Also carries the writer's stop request, so a waiting writer
// wakes at once on stop. A push wakes the writer only once a backlog has
// built up: the writer collects frames on a short timed wait instead, so a
// frame costs its hand thread no wake-up call, and the frames sit in a ring
// reserved once per recording, so a push does not allocate either.
// Thread-safe; shared by the threads it connects.
#pragma once

#include "HandFrameSnapshot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <vector>
#include <mutex>

namespace orv {

class RecorderQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 2048;
    // Queued frames at which a push wakes a waiting writer early.
    static constexpr std::size_t kWakeBacklog = 64;

    explicit RecorderQueue(std::size_t capacity = kDefaultCapacity);

    // Producer: append a copy; when full the oldest frame goes first.
    void push(const HandFrameSnapshot& snap);

    // Consumer: moves every queued frame, oldest first, to the back of out;
    // false when none.
    bool takeAll(std::vector<HandFrameSnapshot>& out);

    // Consumer: waits until a backlog is queued, stop is requested or the
    // timeout passes. True when frames are queued.
    bool waitForFrames(std::chrono::milliseconds timeout);

    void requestStop();            // sets the flag and wakes the consumer
    bool stopRequested() const;
    bool empty() const;
    std::size_t size() const;

    // Empty queue, stop flag and drops cleared (before a new recording); the
    // ring's room is reserved here.
    void reset();

    std::int64_t drops() const { return m_drops.load(std::memory_order_relaxed); }
    std::size_t capacity() const { return m_capacity; }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // Ring over m_frames: grows to the capacity, then wraps.
    std::vector<HandFrameSnapshot> m_frames;
    std::size_t m_head = 0;    // index of the oldest frame
    std::size_t m_count = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_drops{0};
};

} // namespace orv
