// Finger disturbance judgement over an injected clock: the latch, release and
// suspect-run timeline, and which tuning values the detector takes.
#include "FingerDisturbDetector.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace orv;

TEST(FingerDisturbDetector, timelineWithInjectedClock)
{
    std::int64_t now = 0;
    FingerDisturbDetector d([&] { return now; });
    const std::int64_t ms = 1'000'000;
    bool flags[5];
    auto step = [&](float c0, double advanceMs) {
        now += static_cast<std::int64_t>(advanceMs * ms);
        const float c[5] = {c0, 1, 1, 1, 1};
        d.update(c, flags);
        EXPECT_FALSE(flags[1]);
        return flags[0];
    };

    // 0.5 flags at once; latches once bad steps add up to 0.04 s.
    EXPECT_TRUE(step(0.5f, 0));          // first update counts 0 s
    EXPECT_FALSE(d.finger(0).latched);
    EXPECT_TRUE(step(0.5f, 25));
    EXPECT_FALSE(d.finger(0).latched);
    EXPECT_TRUE(step(0.5f, 25));
    EXPECT_TRUE(d.finger(0).latched);
    // Latched: needs 1.0 s above 0.8 without a step at or below 0.8.
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(step(0.9f, 62.5));   // 0.9375 s
    EXPECT_TRUE(step(0.8f, 62.5));       // at 0.8: the clean time restarts
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(step(0.9f, 62.5));
    EXPECT_FALSE(step(0.9f, 62.5));      // 1.0 s clean
    EXPECT_FALSE(d.finger(0).latched);

    // 0.7 flags on the fifth such step in a row; 0.75 in between restarts the count.
    d.reset();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(step(0.7f, 8));
    EXPECT_FALSE(step(0.75f, 8));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(step(0.7f, 8));
    EXPECT_TRUE(step(0.7f, 8));
    // Released after 0.2 s of steps that are not bad; a gap of 2 s counts 0.1 s.
    EXPECT_TRUE(step(0.9f, 2000));
    EXPECT_FALSE(step(0.9f, 2000));
}

TEST(FingerDisturbDetector, tuningTakesThresholdsAlwaysAndTimesWhenPositive)
{
    FingerDisturbDetector d([] { return std::int64_t(0); });
    DisturbTuning t{};
    t.lowThreshold = 0;
    t.suspectThreshold = 0.5f;
    t.recoverThreshold = 0.9f;
    t.latchMs = 0;
    t.releaseMs = 300;
    t.suspectFrames = -1;
    t.latchedReleaseMs = 2000;
    d.applyTuning(t);
    EXPECT_EQ(0.f, d.lowThreshold);
    EXPECT_EQ(0.5f, d.suspectThreshold);
    EXPECT_EQ(0.9f, d.recoverThreshold);
    EXPECT_DOUBLE_EQ(0.04, d.latchSec);
    EXPECT_DOUBLE_EQ(0.3, d.releaseSec);
    EXPECT_DOUBLE_EQ(2.0, d.latchedReleaseSec);
    EXPECT_EQ(5, d.suspectFrames);
}
