// Optional timing hook on the direct send path, for benchmarks: told when a
// frame has been handed to the output (Queued), when a sender has taken it
// (the hand worker thread itself, TakenDirect, or the UDP send thread or the
// other hand's thread from the ring, TakenFromRing) and when its datagram has
// left. Not used by the program itself. Called on the hand worker threads and
// the UDP send thread; implementations must be thread-safe.
#pragma once

#include <cstdint>

namespace orv {

class FramePathProbe {
public:
    enum class Stage { Queued, TakenDirect, TakenFromRing, Sent };

    virtual ~FramePathProbe() = default;
    // frameTimestampNs identifies the frame (its snapshot's timestampNs).
    virtual void mark(Stage stage, std::int64_t frameTimestampNs) = 0;
};

} // namespace orv
