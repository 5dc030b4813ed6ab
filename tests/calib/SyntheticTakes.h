// Take archives of a simulated hand without a glove link: the simulated
// glove's motion performs each calibration gesture and its coil poses (as the
// glove's hardware reports them) are written as the recorder would. Used by
// the solver tests and the calibration benchmark; any single thread.
#pragma once

#include "CalibCaptureItem.h"
#include "GestureSource.h"
#include "HandModel.h"
#include "HandMotion.h"
#include "TakeArchive.h"

#include <QDir>
#include <QString>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace orv::calibtest {

// The seed hand with every bone length times scale (the distal ones times
// distalScale when given).
inline handmodel::HandGeometry scaledHand(double scale, double distalScale = 0)
{
    handmodel::HandGeometry g = handmodel::defaultGeometry();
    for (auto& finger : g.finger)
        for (int s = 0; s < 3; ++s)
            finger.length[s] *= s == 2 && distalScale > 0 ? distalScale : scale;
    return g;
}

// One take of the gesture: seconds of samples at rateHz.
// noiseMm / noiseDeg: Gaussian noise on each coil's position and turn, drawn
// from a generator set by noiseSeed.
inline std::vector<CalibCaptureItem> gestureTake(bool right, const handmodel::HandGeometry& hand,
                                                 glovesim::Gesture gesture, double seconds, double noiseMm = 0,
                                                 double noiseDeg = 0, double rateHz = 150, unsigned noiseSeed = 0)
{
    std::mt19937 rng(unsigned(seconds * 1000) + unsigned(gesture) * 7919u + noiseSeed * 104729u);
    std::normal_distribution<double> gauss(0.0, 1.0);
    auto cues = std::make_shared<glovesim::GestureSource>();
    glovesim::HandMotion motion(right, hand);
    motion.setGestures(cues);
    cues->cue(gesture);
    std::vector<CalibCaptureItem> items;
    for (int k = 0; k < int(seconds * rateHz); ++k) {
        const double t = 10.0 + k / rateHz;
        glovesim::SampleTruth truth;
        motion.truthAt(t, &truth);
        CalibCaptureItem item;
        item.seq = k;
        item.monotonic_ns = std::int64_t(t * 1e9);
        for (int f = 0; f < 5; ++f) {
            handmodel::Pose p = truth.nodeInSourceHw[f];
            if (noiseDeg > 0) {
                const double half = noiseDeg * 3.14159265358979 / 360.0;
                handmodel::Pose turn;
                turn.q[0] = 1;
                for (int i = 1; i < 4; ++i)
                    turn.q[i] = gauss(rng) * half;
                handmodel::quatNormalize(turn.q);
                p = handmodel::compose(p, turn);
            }
            for (int i = 0; i < 3; ++i)
                item.coil_pos_mm[f][i] = p.p[i] * 1000.0 + gauss(rng) * noiseMm;
            item.coil_quat_xyzw[f][0] = p.q[1];
            item.coil_quat_xyzw[f][1] = p.q[2];
            item.coil_quat_xyzw[f][2] = p.q[3];
            item.coil_quat_xyzw[f][3] = p.q[0];
            item.coil_valid[f] = item.imu_valid[f] = 1;
        }
        item.tx_ahrs_quat_xyzw[3] = 1;
        item.tx_ahrs_valid = 1;
        items.push_back(item);
    }
    return items;
}

struct TakeSet {
    QString basic[4];   // open_static, fist_static, repeated_fist, thumb_motion
    QString pinch[4];   // index, middle, ring, pinky
};

// Writes the eight takes of the hand into dir; empty paths on failure.
inline TakeSet writeTakeSet(const QString& dir, bool right, const handmodel::HandGeometry& hand, double noiseMm,
                            double noiseDeg, unsigned noiseSeed)
{
    using glovesim::Gesture;
    static const char* const kNames[8] = {"open_static",       "fist_static",        "repeated_fist",
                                          "thumb_motion",      "pinch_thumb_index",  "pinch_thumb_middle",
                                          "pinch_thumb_ring",  "pinch_thumb_pinky"};
    static const Gesture kGestures[8] = {Gesture::Open,       Gesture::Fist,        Gesture::RepeatedFist,
                                         Gesture::Thumb,      Gesture::PinchIndex,  Gesture::PinchMiddle,
                                         Gesture::PinchRing,  Gesture::PinchPinky};
    static const double kSeconds[8] = {2, 2, 5, 5, 2, 2, 2, 2};
    TakeSet set;
    QDir().mkpath(dir);
    for (int i = 0; i < 8; ++i) {
        const QString path = dir + QStringLiteral("/%1.npz").arg(QLatin1String(kNames[i]));
        const bool ok = writeTakeNpz(path, right ? QStringLiteral("right") : QStringLiteral("left"),
                                     QLatin1String(kNames[i]),
                                     gestureTake(right, hand, kGestures[i], kSeconds[i], noiseMm, noiseDeg, 150,
                                                 noiseSeed));
        (i < 4 ? set.basic[i] : set.pinch[i - 4]) = ok ? path : QString();
    }
    return set;
}

// The takes of the seed hand scaled as scaledHand does.
inline TakeSet writeTakeSet(const QString& dir, bool right, double scale, double distalScale = 0, double noiseMm = 0,
                            double noiseDeg = 0, unsigned noiseSeed = 0)
{
    return writeTakeSet(dir, right, scaledHand(scale, distalScale), noiseMm, noiseDeg, noiseSeed);
}

} // namespace orv::calibtest
