// Drives the body IK service and the body solver library directly with
// hand-made headset records: the unconfigured service, half-body mode, the
// arms' two-bone reach, which hand frames the solver received, and that
// reading the motion frame changes nothing.
#include "BodyIkService.h"
#include "MocapPicoApi.h"
#include "PicoBodyLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orv;

namespace {

// Writes the first seven floats of record k, position and then quaternion with w last, and leaves
// the other three as they were. The default rotation is the identity.
void setRecord(float pico[30][10], int k, float x, float y, float z, float qx = 0, float qy = 0, float qz = 0,
               float qw = 1)
{
    const float v[7] = {x, y, z, qx, qy, qz, qw};
    std::memcpy(pico[k], v, sizeof v);
}

// A headset-axes point (y up) in the body axes (x forward, y left, z up).
struct BodyPoint {
    float v[3];
    // Reorders the headset's (x, y, z) to (z, x, y): the point (0.2, 1.0, 0.1) becomes (0.1, 0.2,
    // 1.0), that is 0.1 forward, 0.2 left and 1.0 up.
    BodyPoint(float x, float y, float z) : v{z, x, y} {}
};

double dist(const float a[3], const float b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A standing person facing +z, hands hanging within reach.
void standing(float pico[30][10])
{
    // 300 is 30 records of 10 floats. The size is spelled out because an array parameter is a
    // pointer, and sizeof pico would give the pointer's size.
    std::memset(pico, 0, sizeof(float) * 300);
    setRecord(pico, vel::pico::kHead, 0, 1.62f, 0);
    setRecord(pico, vel::pico::kChest, 0, 1.34f, 0);
    setRecord(pico, vel::pico::kLeftWrist, 0.2f, 1.0f, 0.1f);
    setRecord(pico, vel::pico::kRightWrist, -0.2f, 1.0f, 0.1f);
}

} // namespace

TEST(BodyIkService, beforeEnsureApi_solveAndReadFailUnconfigured)
{
    BodyIkService svc;
    float pico[30][10] = {};
    float hand[22][7] = {};
    QString error;
    EXPECT_FALSE(svc.solve(pico, true, hand, true, hand, &error));
    EXPECT_EQ(error, QStringLiteral("body IK 未配置"));
    float pos[64][3];
    float rot[64][4];
    // Cleared so that the next comparison cannot pass on the message left by solve().
    error.clear();
    EXPECT_FALSE(svc.readMotionFrame(pos, rot, &error));
    EXPECT_EQ(error, QStringLiteral("body IK 未配置"));
    EXPECT_TRUE(svc.jointTable().isEmpty());
    EXPECT_EQ(BodyIkService::jointName(64), QStringLiteral("NONE"));
    EXPECT_EQ(BodyIkService::jointNameCn(-1), QStringLiteral("未知"));

    ASSERT_TRUE(svc.ensureApi(&error));
    // The table has its 62 rows as soon as the solver exists, before any solve.
    EXPECT_EQ(svc.jointTable().size(), 62);
    // reset() empties the table, and the test calls ensureApi() again before it solves.
    svc.reset();
    EXPECT_TRUE(svc.jointTable().isEmpty());
    ASSERT_TRUE(svc.ensureApi(&error));
    // All-zero records and two absent hands are still accepted input.
    EXPECT_TRUE(svc.solve(pico, false, hand, false, hand, &error));
    EXPECT_EQ(svc.jointTable().size(), 62);
}

TEST(BodyIkService, halfBody_chestRecordPlacesTheBodyInsteadOfTheHeadset)
{
    float pico[30][10];
    standing(pico);
    // This record is about 0.8 m from the chest record, so a head placed by the headset would fail
    // the 0.3 m check below.
    setRecord(pico, vel::pico::kHead, 0.5f, 0.8f, 0.3f);   // headset lying on a table
    setRecord(pico, vel::pico::kChest, 0.f, 1.34f, 0.f);
    float hand[22][7] = {};
    BodyIkService svc;
    svc.setHalfBody(true);   // before the solver exists: taken at creation
    ASSERT_TRUE(svc.ensureApi());
    ASSERT_TRUE(svc.solve(pico, false, hand, false, hand));
    const QList<BodyJointRow>& rows = svc.jointTable();
    const BodyPoint chestRecord(0.f, 1.34f, 0.f);
    const BodyPoint headRecord(0.5f, 0.8f, 0.3f);
    EXPECT_LT(dist(rows[0].position, chestRecord.v), 1e-5);   // row 0 Chest
    EXPECT_GT(dist(rows[2].position, headRecord.v), 0.3);     // row 2 Head stays on the body
    EXPECT_GT(rows[2].position[2], rows[0].position[2]);      // above it (z up)

    // With the solver already there, the switch must act on the next solve: the head row goes back
    // to the headset record.
    svc.setHalfBody(false);
    ASSERT_TRUE(svc.solve(pico, false, hand, false, hand));
    EXPECT_LT(dist(svc.jointTable()[2].position, headRecord.v), 1e-5);
}

TEST(BodySolver, arms_keepBoneLengthsAndReachOrStretchTowardsTheWrist)
{
    struct Case {
        const char* name;
        float wrist[3];
        bool reachable;
    };
    // The first two targets lie within the arm's reach. The third is 2 m to the side, where only a
    // straight arm pointing that way can be expected.
    const Case cases[] = {
        {"hanging", {0.2f, 1.0f, 0.1f}, true},
        {"forward", {0.15f, 1.3f, 0.45f}, true},
        {"far away", {2.0f, 1.4f, 0.f}, false},
    };
    for (const Case& c : cases) {
        float pico[30][10];
        standing(pico);
        setRecord(pico, vel::pico::kLeftWrist, c.wrist[0], c.wrist[1], c.wrist[2]);
        // A new service for each case keeps the pose of one case from influencing the next.
        BodyIkService svc;
        ASSERT_TRUE(svc.ensureApi());
        float hand[22][7] = {};
        ASSERT_TRUE(svc.solve(pico, false, hand, false, hand));
        const QList<BodyJointRow>& rows = svc.jointTable();
        // Rows 7, 8 and 9 are the left shoulder, elbow and wrist.
        const float* shoulder = rows[7].position;
        const float* elbow = rows[8].position;
        const float* wrist = rows[9].position;
        EXPECT_NEAR(dist(shoulder, elbow), vel::pico::kUpperArm, 1e-4) << c.name;
        EXPECT_NEAR(dist(elbow, wrist), vel::pico::kForearm, 1e-4) << c.name;
        const BodyPoint target(c.wrist[0], c.wrist[1], c.wrist[2]);
        // A reachable wrist must land on its record. Otherwise the distance from shoulder to wrist
        // must equal both bones added together, which holds only for a stretched arm.
        if (c.reachable)
            EXPECT_LT(dist(wrist, target.v), 1e-5) << c.name;
        else
            EXPECT_NEAR(dist(shoulder, wrist), vel::pico::kUpperArm + vel::pico::kForearm, 1e-4) << c.name;
    }
}

TEST(BodySolver, handFrames_onlyThoseGivenAndReadingIsPure)
{
    vel::mocap::MocapPicoApi api;
    vel::protocol::TrackerPayload tracker{};
    vel::protocol::OrvellePayload hand{};
    // The 1 is the fourth float, so w comes first in this quaternion, unlike the w-last order in
    // setRecord.
    float identity[7] = {0, 0, 0, 1, 0, 0, 0};
    // The 22 joints start after 4 bytes and take 28 bytes each, so the last one fills bytes 592 to
    // 619.
    for (int k = 0; k < 22; ++k)
        std::memcpy(reinterpret_cast<char*>(&hand) + 4 + 28 * k, identity, sizeof identity);
    api.set_tracker_pose(tracker);
    // Only the right hand is handed over, so the left flag must stay clear in the frames read
    // below.
    api.set_right_orvelle_frame(hand);
    const vel::protocol::MocapFrame a = api.get_motion_frame();
    const vel::protocol::MocapFrame b = api.get_motion_frame();
    EXPECT_EQ(a.flags & vel::protocol::kFrameLeftHand, 0);
    EXPECT_NE(a.flags & vel::protocol::kFrameRightHand, 0);
    // A byte-for-byte comparison of the whole frame: a counter or filter that moved on with each
    // read would show up here.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}
