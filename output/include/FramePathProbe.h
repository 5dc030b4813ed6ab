// Optional timing hook on the direct send path, for benchmarks: told when a
// frame has been queued for the send thread, when the send thread has taken
// it and when its datagram has left. Not used by the program itself.
// Called on the hand worker thread (Queued) and the UDP send thread (the
// others); implementations must be thread-safe.
#pragma once

#include <cstdint>

namespace orv {

class FramePathProbe {
public:
    enum class Stage { Queued, TakenBySendThread, Sent };

    virtual ~FramePathProbe() = default;
    // frameTimestampNs identifies the frame (its snapshot's timestampNs).
    virtual void mark(Stage stage, std::int64_t frameTimestampNs) = 0;
};

} // namespace orv
