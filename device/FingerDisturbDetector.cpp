/*
 * Turns each step's confidences into per-finger flags by adding up the time since the previous
 * step in separate counters. An unlatched finger clears after releaseSec of readings not judged
 * bad; a latched one must stay above recoverThreshold for latchedReleaseSec without a break.
 * Fingers share only the step time and the settings.
 */
#include "FingerDisturbDetector.h"

#include "SteadyClock.h"

#include <algorithm>

namespace orv {
namespace {

constexpr double kMaxStepSec = 0.1;   // a stalled stream must not release a finger at once

} // namespace

FingerDisturbDetector::FingerDisturbDetector(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyNowNs))
{
}

void FingerDisturbDetector::applyTuning(const DisturbTuning& t)
{
    if (t.latchMs > 0)
        latchSec = t.latchMs / 1000.0;
    if (t.releaseMs > 0)
        releaseSec = t.releaseMs / 1000.0;
    if (t.latchedReleaseMs > 0)
        latchedReleaseSec = t.latchedReleaseMs / 1000.0;
    lowThreshold = t.lowThreshold;
    suspectThreshold = t.suspectThreshold;
    if (t.suspectFrames > 0)
        suspectFrames = t.suspectFrames;
    recoverThreshold = t.recoverThreshold;
}

void FingerDisturbDetector::reset()
{
    for (FingerState& f : m_fingers)
        f = FingerState{};
    m_lastStepNs.reset();
}

void FingerDisturbDetector::update(const float confidence[kFingers], bool out[kFingers])
{
    const std::int64_t now = m_clock();
    double dt = m_lastStepNs ? static_cast<double>(now - *m_lastStepNs) / 1e9 : 0.0;
    // A clock that steps back counts as 0. With releaseSec at 0.2, a 3 s gap adds only 0.1, so it
    // cannot release a finger by itself.
    dt = std::clamp(dt, 0.0, kMaxStepSec);
    m_lastStepNs = now;

    for (int i = 0; i < kFingers; ++i) {
        FingerState& f = m_fingers[i];
        const float c = confidence[i];
        if (f.latched) {
            if (c > recoverThreshold) {
                f.latchedCleanTime += dt;
                if (f.latchedCleanTime >= latchedReleaseSec) {
                    f.latched = false;
                    f.disturbed = false;
                    f.suspectCount = 0;
                    f.disturbedTime = 0;
                    f.latchedCleanTime = 0;
                }
            } else {
                // One reading at or below recoverThreshold restarts the whole latched wait.
                f.latchedCleanTime = 0;
            }
        } else {
            bool bad = false;
            if (c < lowThreshold) {
                bad = true;
            } else if (c < suspectThreshold) {
                // With suspectFrames at 5, four suspect readings only raise the count and the
                // fifth is bad. The max makes 0 or a negative setting act as 1.
                if (f.suspectCount + 1 >= std::max(1, suspectFrames))
                    bad = true;
                else
                    ++f.suspectCount;
            } else {
                f.suspectCount = 0;
            }
            if (bad) {
                f.suspectCount = 0;
                f.disturbed = true;
                f.cleanTime = 0;
                // Clean steps do not lower this sum; only a release does. Bad steps of 20 ms
                // separated by short clean spells still latch on the second one at 0.04.
                f.disturbedTime += dt;
                if (f.disturbedTime >= latchSec)
                    f.latched = true;
            } else if (f.disturbed) {
                f.cleanTime += dt;
                if (f.cleanTime >= releaseSec) {
                    f.disturbed = false;
                    f.cleanTime = 0;
                    f.disturbedTime = 0;
                }
            }
            f.latchedCleanTime = 0;
        }
        out[i] = f.disturbed;
    }
}

} // namespace orv
