// The runtime's interference checks, each switched on alone, on a short run of
// fits that trips it and on one just inside its limit, with the standard and
// the strict limits (which also withhold a pose); and the confidence the
// residual gives as a distortion grows.
#include "InterferenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace orvelle_magsensor::detail;
using orvelle_magsensor::MagInterfOptions;

namespace {

// Feeds made-up dipole fits and IMU readings to InterferenceChecks and compares the verdict on a
// run's last frame with a table of expected results. A Shape describes one frame, a CheckCase says
// how Shapes follow each other, and runCase turns them into the DipoleFit and NodeObservation that
// judge takes. Every table run gets new checks, with options and strictness set before its first
// frame, because some verdicts depend on earlier frames. The last two tests call judge directly,
// one with the checks switched off and one with a growing residual.
constexpr std::uint32_t kSampleUs = 8333;

MagInterfOptions only(bool MagInterfOptions::*check)
{
    MagInterfOptions o;
    // Clears all seven switches first, so the defaults of MagInterfOptions do not matter and a
    // verdict can come from the chosen check alone.
    o.attitudeVsImu = o.staticResidual = o.persistentResidual = o.positionJump = o.solveFailure = o.attitudeVsVqf
        = o.motorGlitch = false;
    o.*check = true;
    return o;
}

// Frame k of a run: the fit and what the IMU says; `failed` makes the fit fail.
struct Shape {
    // The defaults describe a quiet frame: 0.3 mm lies below the 1 mm that even the strict limits
    // let pass, so a case sets just the value it wants to disturb.
    double residualMm = 0.3;
    double positionX = -140;
    double turnDeg = 0;          // fitted rotation about z
    double gyroDps = 0;          // about z
    double tiltDeg = 0;          // accelerometer's gravity off the fitted attitude
    // A signed fraction, not a percentage: 0.15 stands for 15 % off.
    double mismatch = 0;
    bool failed = false;
};

struct CheckCase {
    const char* name;
    bool MagInterfOptions::*option;
    // Compared with the whole of `tripped`, so a second bit set beside it fails the case.
    std::uint8_t bit;
    // Frames count from 0 and the verdict checked is that of frame `frames` - 1: with 13 frames
    // and a failure at k = 0, the failure lies 12 frames back.
    int frames;
    std::function<Shape(int k)> shape;
    bool trips;          // with the standard limits
    bool tripsStrict;    // with the strict ones (the anti-magnetic switch)
    bool withheldStrict; // ... which also withhold the pose
};

// Judges all frames of a case with one InterferenceChecks and returns the last verdict; earlier
// frames just build up history and their verdicts are overwritten. `confidence` may be null.
NodeVerdict runCase(const CheckCase& c, float* confidence = nullptr, bool strict = false)
{
    InterferenceChecks checks;
    checks.setOptions(only(c.option));
    checks.setStrict(strict);
    NodeVerdict v;
    for (int k = 0; k < c.frames; ++k) {
        const Shape s = c.shape(k);
        DipoleFit fit;
        // A failed frame still carries a position, rotation and residual; this flag alone marks
        // the failure.
        fit.converged = !s.failed;
        fit.positionMm[0] = s.positionX;
        fit.positionMm[1] = -10;
        fit.positionMm[2] = -20;
        // A quaternion holds half the rotation angle, hence 360 and not 180: a turn of 15 degrees
        // gives half = 0.131 rad, z = 0.131 and w = 0.991.
        const double half = s.turnDeg * std::numbers::pi / 360;
        fit.quaternion[2] = std::sin(half);
        fit.quaternion[3] = std::cos(half);
        fit.residualMm = s.residualMm;
        fit.magnitudeMismatch = s.mismatch;
        NodeObservation obs;
        // Points at this iteration's local fit, so the observation must not be used after the loop
        // body ends.
        obs.fit = &fit;
        obs.imuValid = true;
        obs.sourceAttitudeValid = true;
        // Gravity tilts about x while the fitted rotation is about z, which leaves the z axis in
        // place, so a turn adds no tilt of its own. 20 degrees gives y = 0.342 and z = 0.940.
        const double tilt = s.tiltDeg * std::numbers::pi / 180;
        obs.accG[1] = std::sin(tilt);
        obs.accG[2] = std::cos(tilt);
        obs.gyroDps[2] = s.gyroDps;
        // Time must advance by one sample a frame, since the gyro rate that agrees with a turn is
        // worked out from the same kSampleUs.
        obs.deviceTimeUs = 1'000'000u + static_cast<std::uint32_t>(k) * kSampleUs;
        v = checks.judge(1, obs);
    }
    if (confidence)
        *confidence = v.confidence;
    return v;
}

// One frame turns by `deg` about z.
Shape turning(int k, double deg, double gyro)
{
    Shape s;
    // The angle adds up from frame 0: at 15 degrees a frame, frame 0 stands at 0 and frame 1 at
    // 15, so two frames hold one step.
    s.turnDeg = k * deg;
    s.gyroDps = gyro;
    return s;
}

} // namespace

TEST(TarnisInterference, eachCheckAlone_tripsPastItsLimitAndNotWithin_theStrictLimitsSooner)
{
    const double perFrameDeg = 15.0;
    // 15 degrees in 8333 us is about 1800 deg/s, the gyro rate that fully explains the fitted
    // turn.
    const double matchingDps = perFrameDeg / (kSampleUs * 1e-6);
    // The rows bracket the limits. For gravity, 5 degrees passes both sets, 8 trips the strict
    // one, 11 is also withheld there, and 20 trips the standard one too. The persistent check
    // needs an unbroken run: 15 frames of 2 mm trip it, 14 do not, and in the 20-frame row the
    // good frame at k = 10 leaves runs of 10 and 9. Jump and turn rows need two frames, because
    // the change between them is what trips.
    const CheckCase cases[] = {
        {"gravity 20 deg off the attitude", &MagInterfOptions::attitudeVsImu, kCheckAttitudeVsImu, 1,
         [](int) { Shape s; s.tiltDeg = 20; return s; }, true, true, true},
        {"gravity 11 deg off", &MagInterfOptions::attitudeVsImu, kCheckAttitudeVsImu, 1,
         [](int) { Shape s; s.tiltDeg = 11; return s; }, false, true, true},
        {"gravity 8 deg off", &MagInterfOptions::attitudeVsImu, kCheckAttitudeVsImu, 1,
         [](int) { Shape s; s.tiltDeg = 8; return s; }, false, true, false},
        {"gravity 5 deg off", &MagInterfOptions::attitudeVsImu, kCheckAttitudeVsImu, 1,
         [](int) { Shape s; s.tiltDeg = 5; return s; }, false, false, false},
        {"residual 4 mm", &MagInterfOptions::staticResidual, kCheckStaticResidual, 1,
         [](int) { Shape s; s.residualMm = 4; return s; }, true, true, true},
        {"residual 1.8 mm once", &MagInterfOptions::staticResidual, kCheckStaticResidual, 1,
         [](int) { Shape s; s.residualMm = 1.8; return s; }, false, true, false},
        {"residual 2.5 mm once", &MagInterfOptions::staticResidual, kCheckStaticResidual, 1,
         [](int) { Shape s; s.residualMm = 2.5; return s; }, false, true, true},
        {"residual 1 mm once", &MagInterfOptions::staticResidual, kCheckStaticResidual, 1,
         [](int) { Shape s; s.residualMm = 1; return s; }, false, false, false},
        {"residual 2 mm for 15 frames", &MagInterfOptions::persistentResidual, kCheckPersistentResidual, 15,
         [](int) { Shape s; s.residualMm = 2; return s; }, true, true, false},
        {"residual 1.2 mm for 15 frames", &MagInterfOptions::persistentResidual, kCheckPersistentResidual, 15,
         [](int) { Shape s; s.residualMm = 1.2; return s; }, false, true, false},
        {"residual 2 mm for 14 frames", &MagInterfOptions::persistentResidual, kCheckPersistentResidual, 14,
         [](int) { Shape s; s.residualMm = 2; return s; }, false, false, false},
        {"residual 2 mm for 20 frames but one", &MagInterfOptions::persistentResidual, kCheckPersistentResidual, 20,
         [](int k) { Shape s; s.residualMm = k == 10 ? 0.5 : 2; return s; }, false, false, false},
        {"40 mm in one frame", &MagInterfOptions::positionJump, kCheckPositionJump, 2,
         [](int k) { Shape s; s.positionX = -140 + 40 * k; return s; }, true, true, false},
        {"25 mm in one frame", &MagInterfOptions::positionJump, kCheckPositionJump, 2,
         [](int k) { Shape s; s.positionX = -140 + 25 * k; return s; }, false, true, false},
        {"15 mm in one frame", &MagInterfOptions::positionJump, kCheckPositionJump, 2,
         [](int k) { Shape s; s.positionX = -140 + 15 * k; return s; }, false, false, false},
        {"fit failed 12 frames ago", &MagInterfOptions::solveFailure, kCheckSolveFailure, 13,
         [](int k) { Shape s; s.failed = k == 0; return s; }, true, true, false},
        {"fit failed 13 frames ago", &MagInterfOptions::solveFailure, kCheckSolveFailure, 14,
         [](int k) { Shape s; s.failed = k == 0; return s; }, false, false, false},
        {"turns 15 deg, gyro still", &MagInterfOptions::attitudeVsVqf, kCheckAttitudeVsGyro, 2,
         [=](int k) { return turning(k, perFrameDeg, 0); }, true, true, false},
        {"turns 6 deg, gyro still", &MagInterfOptions::attitudeVsVqf, kCheckAttitudeVsGyro, 2,
         [=](int k) { return turning(k, 6.0, 0); }, false, true, false},
        {"turns 15 deg, gyro agrees", &MagInterfOptions::attitudeVsVqf, kCheckAttitudeVsGyro, 2,
         [=](int k) { return turning(k, perFrameDeg, matchingDps); }, false, false, false},
        {"field magnitude 15 % off a dipole's", &MagInterfOptions::motorGlitch, kCheckFieldMagnitude, 1,
         [](int) { Shape s; s.mismatch = 0.15; return s; }, true, true, false},
        {"field magnitude 6 % off", &MagInterfOptions::motorGlitch, kCheckFieldMagnitude, 1,
         [](int) { Shape s; s.mismatch = 0.06; return s; }, false, true, false},
        {"field magnitude 2 % off", &MagInterfOptions::motorGlitch, kCheckFieldMagnitude, 1,
         [](int) { Shape s; s.mismatch = -0.02; return s; }, false, false, false},
    };
    for (const bool strict : {false, true}) {
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (strict ? ", strict" : ", standard"));
            const bool trips = strict ? c.tripsStrict : c.trips;
            float confidence = 0;
            const NodeVerdict v = runCase(c, &confidence, strict);
            EXPECT_EQ(trips, v.interference);
            EXPECT_EQ(trips ? c.bit : 0, v.tripped);
            EXPECT_EQ(strict && c.withheldStrict, v.withheld);
            // Tested before `trips` because a withheld pose has tripped as well, and would
            // otherwise be held just to the looser bound of 0.6 instead of exactly zero.
            if (v.withheld)
                EXPECT_EQ(0.0f, confidence) << "a withheld pose has none";
            else if (trips)
                EXPECT_LT(confidence, 0.6f) << "below the finger-disturbance threshold";
            else
                EXPECT_GT(confidence, 0.6f);
        }
    }
}

TEST(TarnisInterference, checksSwitchedOff_tripNothing)
{
    InterferenceChecks checks;
    // only() leaves one switch on, so that one is cleared here to get a set with none.
    MagInterfOptions none = only(&MagInterfOptions::motorGlitch);
    none.motorGlitch = false;
    checks.setOptions(none);
    DipoleFit fit;
    fit.converged = true;
    fit.positionMm[0] = -140;
    // Both values are far past what trips in the table (4 mm and 0.15), so a check that ignored
    // its switch would show.
    fit.residualMm = 8;
    fit.magnitudeMismatch = 0.5;
    NodeObservation obs;
    obs.fit = &fit;
    const NodeVerdict v = checks.judge(0, obs);
    EXPECT_FALSE(v.interference);
    // With the checks off, even this residual must not lower the confidence.
    EXPECT_FLOAT_EQ(1.0f, v.confidence);
}

TEST(TarnisInterference, risingResidual_confidenceFallsSteadily)
{
    InterferenceChecks checks;
    checks.setOptions(only(&MagInterfOptions::staticResidual));
    // Starts above the full confidence of 1, so the first comparison has nothing to fail against.
    float previous = 2;
    for (double res : {0.5, 1.0, 1.5, 2.0, 2.5, 3.5, 6.0}) {
        SCOPED_TRACE(res);
        DipoleFit fit;
        fit.converged = true;
        fit.positionMm[0] = -140;
        fit.residualMm = res;
        NodeObservation obs;
        obs.fit = &fit;
        const float c = checks.judge(0, obs).confidence;
        // Equal values are allowed, so the confidence may stay flat over part of the range but may
        // not rise.
        EXPECT_LE(c, previous);
        previous = c;
    }
    // `previous` now holds the confidence at 6 mm; without this bound, a confidence that never
    // moved would pass the loop.
    EXPECT_LT(previous, 0.6f);
    // A node without a pose has none.
    NodeObservation lost;
    EXPECT_EQ(0.0f, checks.judge(0, lost).confidence);
}
