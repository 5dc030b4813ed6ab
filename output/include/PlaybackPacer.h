// Tick schedule of the session player: ticks fall on absolute deadlines
// start + n / hz of a steady clock, so whole-millisecond timer delays still
// play the recorded rate on average (8 ms ticks would play 120 Hz 4 % fast).
// Pure arithmetic on nanosecond times; owned by the playback coordinator (GUI
// thread).
#pragma once

#include <cstdint>

namespace orv {

class PlaybackPacer {
public:
    // Further behind than this, the schedule restarts instead of rushing rows out.
    static constexpr std::int64_t kMaxLagNs = 100'000'000;

    explicit PlaybackPacer(int hz = 120);

    void setRate(int hz);     // below 1 means 120
    int rate() const { return m_hz; }
    std::int64_t periodNs() const { return 1'000'000'000 / m_hz; }

    // Starts the schedule at nowNs; returns the delay (ms) to the first tick,
    // one period later.
    int start(std::int64_t nowNs);
    // Called at each tick; returns the delay (ms) to the next deadline.
    int next(std::int64_t nowNs);

private:
    std::int64_t deadline(std::int64_t n) const;
    static int delayMs(std::int64_t deadlineNs, std::int64_t nowNs);

    int m_hz = 120;
    std::int64_t m_startNs = 0;
    std::int64_t m_tick = 0;  // index of the deadline the timer waits for
};

} // namespace orv
