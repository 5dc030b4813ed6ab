// Per-finger magnetic disturbance judgement from the sensor runtime's
// confidences: a finger is flagged on a low reading (or a run of suspect ones),
// latches when it stays disturbed, and is released after enough clean time.
// Time comes from an injectable steady clock. Used on the hand worker thread.
#pragma once

#include "hand_ik.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace orv {

class FingerDisturbDetector {
public:
    static constexpr int kFingers = 5;
    using Clock = std::function<std::int64_t()>;   // steady nanoseconds

    struct FingerState {
        bool latched = false;
        bool disturbed = false;
        int suspectCount = 0;
        double disturbedTime = 0;     // seconds
        double cleanTime = 0;
        double latchedCleanTime = 0;
    };

    explicit FingerDisturbDetector(Clock clock = {});

    // Takes the library's suggested settings (the thresholds always; the
    // times and the frame count only when positive).
    void applyTuning(const DisturbTuning& tuning);
    // All fingers clean, and the next update counts no time.
    void reset();
    // One step with the five fingertip confidences; writes the five flags.
    void update(const float confidence[kFingers], bool outDisturbed[kFingers]);

    const FingerState& finger(int i) const { return m_fingers[i]; }

    double latchSec = 0.04;
    double releaseSec = 0.2;
    double latchedReleaseSec = 1.0;
    float lowThreshold = 0.6f;
    float suspectThreshold = 0.75f;
    int suspectFrames = 5;
    float recoverThreshold = 0.8f;

private:
    Clock m_clock;
    FingerState m_fingers[kFingers];
    std::optional<std::int64_t> m_lastStepNs;
};

} // namespace orv
