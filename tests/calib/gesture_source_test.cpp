// The simulated glove's calibration gestures: cued in process on the engine,
// the hand follows each gesture (tips meet in every pinch, the repeated fist
// opens and closes), plays its scaled bone lengths, and the command line takes
// the scale and the control FIFO.
#include "GestureSource.h"
#include "GloveSimEngine.h"
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orv;
using namespace orv::glovesim;

namespace {

// Distance between the pads of two fingers: where the model has a pinch meet.
double padDistance(const SampleTruth& t, int a, int b)
{
    handmodel::Pose pad;
    for (int k = 0; k < 3; ++k)
        pad.p[k] = handmodel::kPadContact[k];
    const handmodel::Pose p = handmodel::compose(t.joints[4 + 4 * a], pad);
    const handmodel::Pose q = handmodel::compose(t.joints[4 + 4 * b], pad);
    return std::sqrt((p.p[0] - q.p[0]) * (p.p[0] - q.p[0]) + (p.p[1] - q.p[1]) * (p.p[1] - q.p[1])
                     + (p.p[2] - q.p[2]) * (p.p[2] - q.p[2]));
}

// Length of the index finger from its base joint to its tip when straight.
double indexReach(const SampleTruth& t)
{
    const double* p = t.joints[5].p;
    const double* q = t.joints[8].p;
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

TEST(GestureSource, theEngineHandFollowsEachCueWithItsScaledBones)
{
    GloveSimConfig config;
    config.signal.boneScale = 1.1;
    config.gestures = std::make_shared<GestureSource>();
    GloveSimEngine engine(config, 0);
    SampleTruth t;

    config.gestures->cue(Gesture::Open);
    engine.motion().truthAt(1.0, &t);
    const handmodel::HandGeometry seed = handmodel::defaultGeometry();
    const double straight = (seed.finger[1].length[0] + seed.finger[1].length[1] + seed.finger[1].length[2]) * 1.1;
    EXPECT_NEAR(indexReach(t), straight, 1e-9);

    const Gesture pinches[4] = {Gesture::PinchIndex, Gesture::PinchMiddle, Gesture::PinchRing, Gesture::PinchPinky};
    for (int k = 0; k < 4; ++k) {
        config.gestures->cue(pinches[k]);
        engine.motion().truthAt(2.0 + k, &t);
        EXPECT_LT(padDistance(t, 0, k + 1), 0.001) << "pinch " << k;
    }

    config.gestures->cue(Gesture::RepeatedFist);
    double nearest = 1, farthest = 0;
    for (double s = 0; s < 1.6; s += 0.05) {
        engine.motion().truthAt(10.0 + s, &t);
        nearest = std::min(nearest, indexReach(t));
        farthest = std::max(farthest, indexReach(t));
    }
    EXPECT_NEAR(farthest, straight, 1e-3);
    EXPECT_LT(nearest, 0.7 * straight);

    // Free gives the hand its own motion back.
    config.gestures->cue(Gesture::Free);
    EXPECT_FALSE(config.gestures->anglesAt(20.0, seed, nullptr));
}

TEST(GestureSource, namesStepsAndOptionsMapAsTheCalibrationUsesThem)
{
    EXPECT_EQ(gestureFromName("pinch_ring"), Gesture::PinchRing);
    EXPECT_EQ(gestureFromName("wave"), std::nullopt);
    EXPECT_EQ(gestureForStep("pinch_thumb_pinky"), Gesture::PinchPinky);
    EXPECT_EQ(gestureForStep("thumb_motion"), Gesture::Thumb);
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parseSimOptions({"--hand", "left", "--link", "/tmp/x", "--bone-scale", "1.1", "--gesture-fifo", "/tmp/c"},
                                &o, &error))
        << error;
    EXPECT_DOUBLE_EQ(o.config.signal.boneScale, 1.1);
    EXPECT_EQ(o.gestureFifo, "/tmp/c");
    EXPECT_FALSE(parseSimOptions({"--hand", "left", "--link", "/tmp/x", "--bone-scale", "3"}, &o, &error));
}

} // namespace
