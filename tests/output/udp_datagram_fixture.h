// Shared fixture of the datagram tests: one hand frame and one body frame whose
// every value follows a simple formula, so an independent decoder (the Python
// check) can recompute what the bytes must say. Keep in step with
// decode_datagrams.py.
#pragma once

#include "BodyOutputFrame.h"
#include "HandFrameSnapshot.h"

#include <cmath>

namespace orv::testfix {

inline HandFrameSnapshot datagramSnapshot(int hand)
{
    const float s = std::sqrt(0.5f);
    HandFrameSnapshot f;
    f.hand = hand;
    f.frameIndex = 0x01020304;
    f.timestampNs = 0x1122334455667788LL;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k)
            f.sensorPos[i][k] = 0.001f * float(10 * i + k + 1);
        if (i % 2 == 0)
            f.sensorQuat[i][0] = 2.f;          // normalised on the way out
        else if (i < 5)
            f.sensorQuat[i][3] = 3.f;
        f.sensorValid[i] = i < 5 ? 1 : 0;      // forearm sensor invalid, zero quaternion
        f.imuValid[i] = i % 2 == 0 ? 1 : 0;
        f.imuAccG[i][0] = float(i + 1);
        f.imuAccG[i][2] = -1.f;
        f.imuGyroDps[i][1] = 90.f;
        f.imuGyroDps[i][2] = 180.f;
    }
    f.sourceImuValid = 1;
    f.sourceAccG[2] = 1.f;
    f.sourceGyroDps[0] = 45.f;
    f.ikValid = 1;
    for (int j = 0; j < 21; ++j) {
        f.jointPos[j][0] = 0.1f + 0.01f * float(j);
        f.jointPos[j][1] = 0.2f + 0.002f * float(j);
        f.jointPos[j][2] = 0.3f - 0.003f * float(j);
        f.jointQuat[j][0] = 1.f;
    }
    f.jointQuat[5][0] = s;   // 90° about x
    f.jointQuat[5][1] = s;
    for (int k = 0; k < 4; ++k)
        f.jointQuat[9][k] = 0.5f;
    f.forearmValid = 1;
    f.forearmPos[0] = 0.05f;
    f.forearmPos[1] = -0.02f;
    f.forearmPos[2] = 0.01f;
    f.forearmQuat[0] = s;    // 90° about y
    f.forearmQuat[1] = 0.f;
    f.forearmQuat[2] = s;
    f.forearmQuat[3] = 0.f;
    return f;
}

inline BodyOutputFrame datagramBody()
{
    BodyOutputFrame b;
    b.present = true;
    b.timestampNs = 1700000000123ULL * 1000000ULL;
    for (int j = 0; j < BodyOutputFrame::kJoints; ++j) {
        b.position[j][0] = float(j);
        b.position[j][1] = -float(j);
        b.position[j][2] = 0.5f * float(j);
        b.rotation[j][0] = 1.f;
        b.rotation[j][1] = 0.001f * float(j);
    }
    b.buttons[0] = 0x3E;
    b.buttons[1] = 0x02;
    b.analog[0] = 0.25f;
    b.analog[1] = -0.5f;
    b.analog[2] = 0.75f;
    b.analog[3] = -1.f;
    return b;
}

} // namespace orv::testfix
