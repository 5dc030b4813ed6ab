// The renderer's intake without a GL context: which body frames clear the
// stored body, and the forearm and body filter setters restarting their
// smoothing.
#include "HandRenderer.h"
#include "ViewTestFrames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orv;

namespace {

// Feeds HandRenderer directly with made-up frames and checks what it stores and what smoothing
// history it keeps. Each case first gives the renderer some history, then triggers a reset through
// an incomplete body frame or a filter setter, and reads the state back through the accessors. The
// forearm case also compares the resulting joint positions with those of a second renderer that
// has no history.
TEST(RendererIntake, bodyFrameWithAnyEmptyArray_clearsTheBodyAndItsSmoothing)
{
    const BodyFrame body = viewtest::madeUpBody();
    // Each row switches off exactly one part, so every part is shown to be enough on its own to
    // clear the body.
    const struct { const char* name; bool valid, positions, parents, names, rotations; } cases[] = {
        {"not valid", false, true, true, true, true},
        {"no positions", true, false, true, true, true},
        {"no parents", true, true, false, true, true},
        {"no names", true, true, true, false, true},
        {"no rotations", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        HandRenderer r;
        // A complete frame goes in first, so there is a stored body and smoothing state for the
        // second call to clear.
        r.setBodyFrame(true, body.positions, body.parents, body.names, body.rotations);
        ASSERT_TRUE(r.bodyFrame().valid);
        ASSERT_EQ(r.bodySmoothingEntries(), body.positions.size()) << "the medium filter keeps one entry per joint";
        r.setBodyFrame(c.valid, c.positions ? body.positions : QVector<QVector3D>(),
                       c.parents ? body.parents : QVector<int>(), c.names ? body.names : QStringList(),
                       c.rotations ? body.rotations : QVector<QQuaternion>());
        EXPECT_FALSE(r.bodyFrame().valid) << c.name;
        EXPECT_TRUE(r.bodyFrame().positions.isEmpty()) << c.name;
        EXPECT_EQ(r.bodySmoothingEntries(), 0) << c.name;
        EXPECT_FALSE(r.hasLiveContent()) << c.name;
    }
}

TEST(RendererIntake, bodyFilterLevelResentUnchanged_stillRestartsTheBodySmoothing)
{
    const BodyFrame body = viewtest::madeUpBody();
    HandRenderer r;
    r.setBodyFilterLevel(QStringLiteral("strong"));
    r.setBodyFrame(true, body.positions, body.parents, body.names, body.rotations);
    ASSERT_EQ(r.bodySmoothingEntries(), body.positions.size());
    // Same level as before, so a setter that returned early on an unchanged value would fail the
    // next check.
    r.setBodyFilterLevel(QStringLiteral("strong"));
    EXPECT_EQ(r.bodySmoothingEntries(), 0);
    EXPECT_EQ(r.settings().bodyFilter, QStringLiteral("strong"));
    EXPECT_TRUE(r.bodyFrame().valid) << "the stored body stays";
}

// With the wrist turned by the forearm sensor the hand is placed through the
// forearm smoothing; after the level is sent again the next frame is placed
// as by a renderer that never saw the earlier frames.
TEST(RendererIntake, forearmFilterLevelResentUnchanged_restartsTheWristSmoothing)
{
    // The hand is sampled at the same moment each time, so frames differ only in timestamp and in
    // the forearm's turn about z, in degrees.
    auto frame = [](std::int64_t ns, float angle) {
        HandFrameSnapshot s = viewtest::gloveFrame(true, 0.5, 1);
        s.timestampNs = ns;
        s.forearmValid = 1;
        const QQuaternion q = QQuaternion::fromAxisAndAngle(0, 0, 1, angle);
        // The snapshot keeps quaternions scalar first.
        s.forearmQuat[0] = q.scalar();
        s.forearmQuat[1] = q.x();
        s.forearmQuat[2] = q.y();
        s.forearmQuat[3] = q.z();
        return s;
    };
    const std::int64_t t0 = 1'000'000'000;
    HandRenderer r, fresh;
    // Both renderers get identical settings, leaving the earlier frames as the only difference
    // between them.
    for (HandRenderer* x : {&r, &fresh}) {
        x->setWristRotationFromForearm(true);
        x->setForearmFilterLevel(QStringLiteral("medium"));
    }
    QVector3D placed[21], expected[21];
    r.placeHandJoints(1, frame(t0, 0.f), placed);
    // A 40 degree turn 10 ms after the first frame leaves the filter with history that would hold
    // back the next 60 degree frame.
    r.placeHandJoints(1, frame(t0 + 10'000'000, 40.f), placed);
    ASSERT_TRUE(r.wristSmoothing(1).initialised);
    r.setForearmFilterLevel(QStringLiteral("medium"));
    EXPECT_FALSE(r.wristSmoothing(1).initialised);
    // If any of the 0 and 40 degree history survived, this placement would lag behind that of the
    // fresh renderer, whose first frame this is.
    r.placeHandJoints(1, frame(t0 + 20'000'000, 60.f), placed);
    fresh.placeHandJoints(1, frame(t0 + 20'000'000, 60.f), expected);
    for (int j = 0; j < 21; ++j)
        EXPECT_LT((placed[j] - expected[j]).length(), 1e-6f) << "joint " << j;
}

} // namespace
