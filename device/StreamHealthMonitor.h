// Health of one glove's sample stream while it streams: the watchdog that
// notices a stream gone silent (and its return), and the per-second rates of
// the runtime's CRC errors and resyncs. Pure: the caller passes the time and
// the runtime's running counts; no clock, no Qt, no logging.
// Lives with its hand worker, on the worker's thread.
#pragma once

#include "StreamHealth.h"

#include <cstdint>

namespace orv {

class StreamHealthMonitor {
public:
    static constexpr std::int64_t kStallNs = kStreamStallNs;
    static constexpr std::int64_t kRateWindowNs = 1'000'000'000;

    struct Update {
        bool stalled = false;        // the stream just went silent
        bool resumed = false;        // samples came back after a stall
        std::int32_t crcLine = 0;    // > 0: a second closed with this many CRC errors per second
        bool healthChanged = false;  // health() differs from the last update
    };

    // Streaming (re)starts: the silence and the rate window count from now.
    // The stall state is kept, so a pause of the stream's own making (the
    // hardware query) neither reports nor hides one.
    void arm(std::int64_t nowNs, std::uint64_t crcErrors, std::uint64_t resyncs);
    // After each read: whether it produced samples, and the runtime's totals.
    Update update(std::int64_t nowNs, bool gotSamples, std::uint64_t crcErrors, std::uint64_t resyncs);
    // Forgets everything (the port closed).
    void reset() { *this = StreamHealthMonitor{}; }

    const StreamHealth& health() const { return m_health; }

private:
    StreamHealth m_health;
    bool m_armed = false;
    std::int64_t m_lastSampleNs = 0;
    std::int64_t m_windowStartNs = 0;
    std::uint64_t m_windowCrc = 0;
    std::uint64_t m_windowResyncs = 0;
};

} // namespace orv
