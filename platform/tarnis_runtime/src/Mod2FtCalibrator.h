// The module-to-fingertip calibration over the frame stream: while the hand is
// held open and still, each fingertip coil's offset from its nominal mount is
// averaged in the coil's own frame; done after enough complete, still frames,
// failed (with the reason) after a time limit or when the offsets say the hand
// was not open. Time is the glove's sample clock (device microseconds), so it
// does not depend on how fast the host reads. Lives on the runtime's thread.
#pragma once

#include "NominalHand.h"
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
    // A fingertip further than this from where the run began has moved.
    static constexpr double kStillMm = 4.0;
    // A coil this far off its mount is a hand that is not open, not a coil.
    static constexpr double kMaxOffsetMm = 12.0;
    using Clock = std::chrono::steady_clock;

    Mod2FtCalibrator();

    // The open hand the frames are compared with, and the offsets the frames'
    // positions already have taken off (the result includes them).
    void setReference(const NominalHand& hand, const double appliedMm[5][3]);
    void start(Clock::time_point now = Clock::now());
    void reset();
    void feed(const Frame& frame, std::uint32_t deviceTimeUs);
    // Fails a running calibration that has outlived kHostTimeLimit.
    void checkHostTime(Clock::time_point now = Clock::now());

    Mod2FtCalibState state() const { return m_state; }
    const char* message() const { return m_message.c_str(); }
    // The estimate of the last calibration that finished (mm, coil frame).
    void offsets(double out[5][3]) const;

private:
    void fail(const std::string& why);
    void restartStillRun();

    NominalHand m_reference;
    double m_applied[5][3] = {};
    double m_offsets[5][3] = {};
    Mod2FtCalibState m_state = Mod2FtCalibState::Idle;
    std::string m_message;
    bool m_haveTime = false;
    bool m_lastComplete = false;
    bool m_sawMoved = false;
    bool m_haveAnchor = false;
    std::uint32_t m_lastTimeUs = 0;
    std::uint64_t m_elapsedUs = 0;
    std::uint64_t m_completeUs = 0;
    double m_anchor[5][3] = {};
    double m_sum[5][3] = {};
    int m_count = 0;
    Clock::time_point m_startedAt{};
};

} // namespace orvelle_magsensor::detail
