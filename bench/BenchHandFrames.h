// A moving two-hand glove stream for the recording and playback benchmarks:
// frame i of a hand at 120 Hz with a skeleton and six valid tips.
// Header only; any thread.
#pragma once

#include "HandFrameSnapshot.h"

#include <cmath>

namespace orv {

inline HandFrameSnapshot benchHandFrame(int hand, int i)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = i;
    s.timestampNs = 1'000'000'000 + std::int64_t(i) * 8'333'333;
    s.ikValid = 1;
    for (int j = 0; j < 21; ++j) {
        const float a = 0.01f * float(i + j);
        s.jointPos[j][0] = 0.01f * float(j) + 0.001f * std::sin(a);
        s.jointPos[j][1] = 0.005f * float(j);
        s.jointPos[j][2] = 0.002f * std::cos(a);
        s.jointQuat[j][0] = std::cos(a / 2);
        s.jointQuat[j][1] = std::sin(a / 2);
    }
    for (int t = 0; t < 6; ++t) {
        s.sensorValid[t] = 1;
        s.sensorPos[t][0] = 0.01f * float(t);
        s.sensorQuat[t][0] = 1.f;
    }
    return s;
}

} // namespace orv
