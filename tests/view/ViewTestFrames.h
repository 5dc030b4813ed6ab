// Frames of two simulated gloves and a made-up body pose for the view tests
// and the view benchmark: the simulated glove's moving hand (forward
// kinematics of the shared hand model) turned into hand frame snapshots.
#pragma once

#include "BodyFrame.h"
#include "HandFrameSnapshot.h"
#include "HandMotion.h"

#include <QStringList>

#include <cmath>

namespace orv::viewtest {

// Turns simulated hand motion into hand snapshots and builds a fixed standing skeleton. gloveFrame
// samples the motion at t seconds and copies joints and sensor nodes into the snapshot's float
// fields. madeUpBody appends one joint at a time through a local helper, which keeps names,
// parents, positions and rotations equally long and in the same order. The two functions share no
// state.
inline HandFrameSnapshot gloveFrame(bool right, double t, int frameIndex)
{
    glovesim::HandMotion motion(right);
    glovesim::SampleTruth truth;
    motion.truthAt(t, &truth);
    HandFrameSnapshot s;
    s.hand = right ? 1 : 0;
    s.frameIndex = frameIndex;
    // Seconds become nanoseconds: t = 0.5 gives 500000000. The frame index is passed separately
    // and is not derived from t.
    s.timestampNs = std::int64_t(t * 1e9);
    // For the left hand the x coordinate of the joints is negated; the sensor positions below are
    // copied without that flip.
    for (int j = 0; j < 21; ++j)
        for (int k = 0; k < 3; ++k)
            s.jointPos[j][k] = float(truth.joints[j].p[k]) * (k == 0 && !right ? -1.f : 1.f);
    s.ikValid = 1;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k)
            s.sensorPos[i][k] = float(truth.nodeInSource[i].p[k]);
        for (int k = 0; k < 4; ++k)
            s.sensorQuat[i][k] = float(truth.nodeInSource[i].q[k]);
        s.sensorValid[i] = 1;
    }
    return s;
}

// A standing body in frame axes (x forward, y left, z up), arms half lowered.
inline BodyFrame madeUpBody()
{
    BodyFrame f;
    f.valid = true;
    // The parent is an index into these same arrays, with -1 for the root. Every rotation is the
    // identity.
    auto add = [&](const char* name, int parent, float x, float y, float z) {
        f.names << QString::fromLatin1(name);
        f.parents << parent;
        f.positions << QVector3D(x, y, z);
        f.rotations << QQuaternion();
    };
    add("Waist", -1, 0, 0, 0.95f);
    add("Spine2", 0, 0, 0, 1.05f);
    add("Spine1", 1, 0, 0, 1.17f);
    add("Chest", 2, 0, 0, 1.29f);
    add("Neck", 3, 0, 0, 1.45f);
    add("Head", 4, 0, 0, 1.55f);
    for (int s = 0; s < 2; ++s) {
        // The y axis points left, so the left side takes +1 and the right side -1.
        const float y = s == 0 ? 1.f : -1.f;
        const QString side = s == 0 ? QStringLiteral("Left") : QStringLiteral("Right");
        // Read before the side's joints are added, so it is the collar's index: 6 on the left, 17
        // on the right. The shoulder, elbow and wrist follow at base + 1 to base + 3, so
        // reordering the calls would break the parents.
        const int base = f.names.size();
        add((side + "Collar").toLatin1().constData(), 3, 0, 0.04f * y, 1.41f);
        add((side + "Shoulder").toLatin1().constData(), base, 0, 0.17f * y, 1.41f);
        add((side + "Elbow").toLatin1().constData(), base + 1, 0.02f, 0.38f * y, 1.25f);
        add((side + "Wrist").toLatin1().constData(), base + 2, 0.08f, 0.55f * y, 1.08f);
        add((side + "IndexNear").toLatin1().constData(), base + 3, 0.11f, 0.61f * y, 1.02f);
        add((side + "MiddleNear").toLatin1().constData(), base + 3, 0.09f, 0.62f * y, 1.01f);
        add((side + "PinkyNear").toLatin1().constData(), base + 3, 0.05f, 0.60f * y, 1.01f);
        // The leg starts a new chain under the waist: index 13 on the left, 24 on the right.
        const int hip = f.names.size();
        add((side + "Hip").toLatin1().constData(), 0, 0, 0.09f * y, 0.92f);
        add((side + "Knee").toLatin1().constData(), hip, 0.03f, 0.10f * y, 0.50f);
        add((side + "Ankle").toLatin1().constData(), hip + 1, 0, 0.10f * y, 0.08f);
        add((side + "Foot").toLatin1().constData(), hip + 2, 0.13f, 0.10f * y, 0.02f);
    }
    return f;
}

} // namespace orv::viewtest
