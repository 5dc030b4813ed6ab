// The module-to-fingertip calibration's progress over the frame stream: done
// after enough complete frames, failed after a time limit. Time is the glove's
// sample clock (device microseconds), so it does not depend on how fast the
// host reads. Lives on the runtime's thread.
#pragma once

#include "orvelle_magsensor.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace orvelle_magsensor::detail {

class Mod2FtCalibrator {
public:
    static constexpr std::uint64_t kNeededCompleteUs = 1'000'000;
    static constexpr std::uint64_t kTimeLimitUs = 3'000'000;
    // A longer gap between two samples is a stalled stream, not held still.
    static constexpr std::uint32_t kMaxGapUs = 200'000;
    // Glove time only advances while samples arrive; a stream that stops must
    // still end the calibration, so the host's clock bounds it as well.
    static constexpr std::chrono::milliseconds kHostTimeLimit{5000};
    using Clock = std::chrono::steady_clock;

    Mod2FtCalibrator();

    void start(Clock::time_point now = Clock::now());
    void reset();
    void feed(const Frame& frame, std::uint32_t deviceTimeUs);
    // Fails a running calibration that has outlived kHostTimeLimit.
    void checkHostTime(Clock::time_point now = Clock::now());

    Mod2FtCalibState state() const { return m_state; }
    const char* message() const { return m_message.c_str(); }

private:
    Mod2FtCalibState m_state = Mod2FtCalibState::Idle;
    std::string m_message;
    bool m_haveTime = false;
    bool m_lastComplete = false;
    std::uint32_t m_lastTimeUs = 0;
    std::uint64_t m_elapsedUs = 0;
    std::uint64_t m_completeUs = 0;
    Clock::time_point m_startedAt{};
};

} // namespace orvelle_magsensor::detail
