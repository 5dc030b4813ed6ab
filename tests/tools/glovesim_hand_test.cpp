// The simulated person's own hand: the command line's segment lengths, moved
// bases, distal couplings and pinch pads reach the truth the glove plays; a
// random hand stays inside the ranges people span; fingers moving on their
// own really do, and sometimes fast.
#include "GestureSource.h"
#include "GloveSimEngine.h"
#include "SimHand.h"
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace orv::glovesim;
namespace hm = orv::handmodel;

namespace {

double dist(const double a[3], const double b[3])
{
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

// Angle (rad) of the turn from joint frame a to joint frame b.
double turn(const hm::Pose& a, const hm::Pose& b)
{
    const double dot = a.q[0] * b.q[0] + a.q[1] * b.q[1] + a.q[2] * b.q[2] + a.q[3] * b.q[3];
    return 2 * std::acos(std::min(1.0, std::fabs(dot)));
}

GloveSimConfig parsed(const std::vector<std::string>& extra)
{
    std::vector<std::string> args{"--hand", "right", "--link", "/tmp/x"};
    args.insert(args.end(), extra.begin(), extra.end());
    SimOptions o;
    std::string error;
    EXPECT_TRUE(parseSimOptions(args, &o, &error)) << error;
    return o.config;
}

TEST(SimHand, commandLineHandReachesTheTruth)
{
    GloveSimConfig c = parsed({"--random-hand", "3", "--segment-scale", "1:1.1,0.9,1.05", "--base-shift",
                               "2:1,-2,0.5", "--distal-coupling", "3:0.6", "--pad-contact", "1:0,-3,3",
                               "--pad-contact", "0:0,-4,2"});
    c.gestures = std::make_shared<GestureSource>();
    GloveSimEngine engine(c, 0);
    const hm::HandGeometry model = hm::defaultGeometry();
    SampleTruth t;
    engine.motion().truthAt(1.3, &t);

    const double scale[3] = {1.1, 0.9, 1.05};
    for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(dist(t.joints[5 + s].p, t.joints[6 + s].p), model.finger[1].length[s] * scale[s], 1e-9) << s;
    const double shift[3] = {0.001, -0.002, 0.0005};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(t.joints[9].p[k], model.finger[2].base.p[k] + shift[k], 1e-9) << k;

    // The ring finger's distal joint bends 0.6 times its middle joint, at any bend.
    for (double time : {0.7, 1.9, 2.6}) {
        engine.motion().truthAt(time, &t);
        const double middle = turn(t.joints[13], t.joints[14]);
        ASSERT_GT(middle, 0.2) << time;
        EXPECT_NEAR(turn(t.joints[14], t.joints[15]) / middle, 0.6, 1e-6) << time;
    }
    // The hand's geometry carries it, for whatever compares a fit against it.
    EXPECT_EQ(engine.motion().hand().geometry.finger[3].distalCoupling, 0.6);

    // A pinch brings the pads together; the model's tip points stay apart.
    c.gestures->cue(Gesture::PinchIndex);
    engine.motion().truthAt(5.0, &t);
    const SimHand& hand = engine.motion().hand();
    hm::Pose pads[2];
    for (int i = 0; i < 2; ++i) {
        hm::Pose offset;
        for (int k = 0; k < 3; ++k)
            offset.p[k] = hand.padContact[i][k];
        pads[i] = hm::compose(t.joints[4 + 4 * i], offset);
    }
    EXPECT_LT(dist(pads[0].p, pads[1].p), 0.001);
    EXPECT_GT(dist(t.joints[4].p, t.joints[8].p), 0.003);
}

TEST(SimHand, randomHandsDifferAndStayInsideTheRanges)
{
    const HandVariation a = randomHandVariation(11), again = randomHandVariation(11), b = randomHandVariation(12);
    EXPECT_EQ(a.segmentScale, again.segmentScale);
    EXPECT_NE(a.segmentScale, b.segmentScale);
    EXPECT_TRUE(a.independentFingers);
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const HandVariation v = randomHandVariation(seed);
        for (int f = 0; f < 5; ++f) {
            for (double s : v.segmentScale[f])
                EXPECT_LE(std::fabs(s - 1), 0.12 + 1e-12) << seed;
            for (double mm : v.baseShiftMm[f])
                EXPECT_LE(std::fabs(mm), 3.0) << seed;
            EXPECT_GE(v.distalCoupling[f], 0.55);
            EXPECT_LE(v.distalCoupling[f], 0.8);
            const double pad = std::hypot(v.padContactMm[f][1], v.padContactMm[f][2]);
            EXPECT_GT(pad, 2.0) << seed;
            EXPECT_LT(pad, 7.0) << seed;
        }
    }
}

TEST(SimHand, ownFingers_moveApartAndSometimesFast)
{
    auto peaks = [](const GloveSimConfig& c, double* spread, double* fastest) {
        GloveSimEngine engine(c, 0);
        SampleTruth t, prev;
        double lo = 10, hi = -10;
        *fastest = 0;
        constexpr double dt = 0.01;
        for (int n = 0; n < 3000; ++n) {
            engine.motion().truthAt(n * dt, &t);
            // Middle-joint bend of the index against the little finger's.
            const double d = turn(t.joints[5], t.joints[6]) - turn(t.joints[17], t.joints[18]);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            if (n > 0) {
                const double rate = (turn(t.joints[9], t.joints[10]) - turn(prev.joints[9], prev.joints[10])) / dt;
                *fastest = std::max(*fastest, std::fabs(rate));
            }
            prev = t;
        }
        *spread = hi - lo;
    };
    double spread = 0, fastest = 0, modelSpread = 0, modelFastest = 0;
    peaks(parsed({"--independent-fingers"}), &spread, &fastest);
    peaks(parsed({}), &modelSpread, &modelFastest);
    // The model's hand moves every finger by one grip: they barely part.
    EXPECT_LT(modelSpread, 0.7);
    EXPECT_GT(spread, 1.5);
    EXPECT_GT(fastest, 2 * modelFastest);
    std::printf("middle-joint spread index - little %.2f rad (model %.2f), fastest %.1f rad/s (model %.1f)\n", spread,
                modelSpread, fastest, modelFastest);
}

TEST(SimHand, badHandOptionsAreRefused)
{
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--random-hand", "-1"},
             {"--segment-scale", "5:1,1,1"},
             {"--segment-scale", "1:1.5,1,1"},
             {"--segment-scale", "1:1,1"},
             {"--base-shift", "1:11,0,0"},
             {"--distal-coupling", "2:0.1"},
             {"--distal-coupling", "2:0.6,0.6"},
             {"--pad-contact", "0:1,2"}}) {
        std::vector<std::string> args{"--hand", "right", "--link", "/tmp/x"};
        args.insert(args.end(), bad.begin(), bad.end());
        SimOptions o;
        std::string error;
        EXPECT_FALSE(parseSimOptions(args, &o, &error)) << bad[0] << " " << bad[1];
        EXPECT_NE(error.find(bad[0]), std::string::npos) << error;
    }
}

} // namespace
