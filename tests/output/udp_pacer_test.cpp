// Drives the pieces behind paced and direct sending on one thread with made-up
// times: the newest-frame slot, the 16-entry send ring, the pacer's history
// (hold, interpolate, extrapolate, silence), the resampling helpers and the
// tick deadline rule. No sockets; a second thread only for the slot race.
#include "LatestFrameSlot.h"
#include "OutputFrame.h"
#include "UdpPacer.h"
#include "UdpSnapshotRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace orv;

namespace {

constexpr std::int64_t kMs = 1'000'000;

HandFrameSnapshot frameAt(int hand, int index, float x)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = index;
    s.sensorValid[0] = 1;
    s.sensorPos[0][0] = x;
    s.sensorQuat[0][0] = 1.f;
    s.ikValid = 1;
    s.jointPos[3][0] = x;
    s.jointQuat[3][0] = 1.f;
    return s;
}

} // namespace

TEST(LatestFrameSlot, neverWrittenOrResetYieldsNothing)
{
    LatestFrameSlot slot;
    HandFrameSnapshot out;
    EXPECT_FALSE(slot.read(out));
    slot.write(frameAt(0, 5, 1.f));
    std::int64_t seq = 0;
    ASSERT_TRUE(slot.read(out, &seq));
    EXPECT_EQ(seq, 1);
    EXPECT_EQ(out.frameIndex, 5);
    EXPECT_FALSE(slot.read(out, nullptr, seq)) << "the caller has this sequence already";
    slot.reset();
    EXPECT_EQ(slot.seq(), 0);
    EXPECT_FALSE(slot.read(out));
}

TEST(LatestFrameSlot, concurrentReaderNeverAcceptsATornFrame)
{
    // Every written frame carries its index in two far-apart fields; an
    // accepted copy must agree with itself.
    LatestFrameSlot slot;
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        HandFrameSnapshot s;
        for (int i = 1; !stop.load(); ++i) {
            s.frameIndex = i;
            s.tipDiagValid = std::uint8_t(i & 0xFF);
            s.jointPos[20][2] = float(i);
            slot.write(s);
            written = i;
        }
    });
    // A loaded machine may start the writer late: read only once it runs.
    while (slot.seq() == 0)
        std::this_thread::yield();
    int accepted = 0;
    HandFrameSnapshot out;
    for (int attempt = 0; attempt < 2'000'000 && accepted < 5000; ++attempt) {
        if (slot.read(out)) {
            ++accepted;
            if (out.jointPos[20][2] != float(out.frameIndex) || out.tipDiagValid != std::uint8_t(out.frameIndex & 0xFF))
                break;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(out.jointPos[20][2], float(out.frameIndex)) << "torn copy accepted";
    EXPECT_EQ(out.tipDiagValid, std::uint8_t(out.frameIndex & 0xFF)) << "torn copy accepted";
    EXPECT_GT(accepted, 0);
    ASSERT_TRUE(slot.read(out));
    EXPECT_EQ(out.frameIndex, written.load());
}

TEST(UdpSnapshotRing, overflowDropsTheOldestAndKeepsOrder)
{
    UdpSnapshotRing ring;
    int drops = 0;
    int posts = 0;
    for (int i = 1; i <= 17; ++i) {
        const auto r = ring.push(frameAt(1, i, 0));
        drops += r.droppedOldest;
        posts += !r.drainWasPosted;
    }
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(posts, 1) << "one drain call per burst";
    EXPECT_EQ(ring.size(), 16);
    HandFrameSnapshot out;
    for (int i = 2; i <= 17; ++i) {
        ASSERT_TRUE(ring.popOldest(out, false));
        EXPECT_EQ(out.frameIndex, i);
    }
    EXPECT_FALSE(ring.popOldest(out, false));
    EXPECT_FALSE(ring.push(frameAt(1, 18, 0)).drainWasPosted) << "an empty pop clears the posted flag";
    ring.clear();
    EXPECT_FALSE(ring.popOldest(out, false));
}

TEST(UdpSnapshotRing, stopEndsTheDrainEvenWithFramesQueued)
{
    UdpSnapshotRing ring;
    ring.push(frameAt(0, 1, 0));
    HandFrameSnapshot out;
    EXPECT_FALSE(ring.popOldest(out, true));
    EXPECT_FALSE(ring.push(frameAt(0, 2, 0)).drainWasPosted);
}

// The sender role: only an idle ring lets a producer send its own frame; a
// frame that comes while it sends is queued for that sender (no drain is
// posted for it) and handed over oldest first before the role is let go.
TEST(UdpSnapshotRing, directSenderTakesWhatCameMeanwhileAndOnlyAnIdleRingLetsItClaim)
{
    UdpSnapshotRing ring;
    HandFrameSnapshot out;
    ASSERT_TRUE(ring.tryClaimDirect());
    EXPECT_FALSE(ring.tryClaimDirect()) << "one sender at a time";
    EXPECT_TRUE(ring.push(frameAt(1, 1, 0)).drainWasPosted) << "the direct sender takes it, no drain posted";
    EXPECT_TRUE(ring.push(frameAt(0, 2, 0)).drainWasPosted);
    ASSERT_TRUE(ring.finishDirect(out, false));
    EXPECT_EQ(out.frameIndex, 1);
    ASSERT_TRUE(ring.finishDirect(out, false));
    EXPECT_EQ(out.frameIndex, 2);
    EXPECT_FALSE(ring.finishDirect(out, false));
    EXPECT_TRUE(ring.tryClaimDirect()) << "the role was let go";
    EXPECT_FALSE(ring.finishDirect(out, false));

    EXPECT_FALSE(ring.push(frameAt(1, 3, 0)).drainWasPosted) << "nobody sends: a drain must be posted";
    EXPECT_FALSE(ring.tryClaimDirect()) << "a frame is queued: it must not be overtaken";
    ASSERT_TRUE(ring.popOldest(out, false));
    EXPECT_FALSE(ring.tryClaimDirect()) << "the drain still holds the role until its empty pop";
    EXPECT_FALSE(ring.popOldest(out, false));
    EXPECT_TRUE(ring.tryClaimDirect());
}

TEST(QuatSlerp, oppositeSignsAndExtrapolation)
{
    const float q[4] = {0.8f, 0.6f, 0.f, 0.f};
    const float nq[4] = {-0.8f, -0.6f, 0.f, 0.f};
    for (float t : {0.f, 0.3f, 1.f, 1.5f}) {
        const QuatF r = math::quatSlerp(q, nq, t);
        EXPECT_NEAR(r[0], 0.8f, 1e-5f);
        EXPECT_NEAR(r[1], 0.6f, 1e-5f);
    }
    // 0° → 60° about z; t = 1.5 continues to 90°.
    const float a[4] = {1, 0, 0, 0};
    const float b[4] = {std::cos(float(M_PI) / 6), 0, 0, std::sin(float(M_PI) / 6)};
    const QuatF r = math::quatSlerp(a, b, 1.5f);
    EXPECT_NEAR(r[0], std::cos(float(M_PI) / 4), 1e-5f);
    EXPECT_NEAR(r[3], std::sin(float(M_PI) / 4), 1e-5f);
    const float zero[4] = {0, 0, 0, 0};
    const QuatF g = math::quatSlerp(zero, zero, 0.5f);
    EXPECT_FLOAT_EQ(g[0], 1.f);
}

TEST(InterpolateSnapshot, blendsValidSensorsAndTakesTheRestFromTheLater)
{
    HandFrameSnapshot a = frameAt(1, 1, 0.f);
    HandFrameSnapshot b = frameAt(1, 2, 1.f);
    a.sensorValid[1] = 1;            // only a valid: a's pose, valid
    a.sensorPos[1][1] = 0.7f;
    b.sensorPos[1][1] = 9.f;
    b.batteryPercent = 55.f;
    b.ikValid = 0;                   // skeleton only in a: b's joints and validity
    b.jointPos[3][0] = 4.f;
    const HandFrameSnapshot r = interpolateSnapshot(a, b, 0.25f, 777);
    EXPECT_EQ(r.timestampNs, 777);
    EXPECT_EQ(r.frameIndex, 2);
    EXPECT_FLOAT_EQ(r.sensorPos[0][0], 0.25f);
    EXPECT_EQ(r.sensorValid[1], 1);
    EXPECT_FLOAT_EQ(r.sensorPos[1][1], 0.7f);
    EXPECT_EQ(r.sensorValid[2], 0);
    EXPECT_FLOAT_EQ(r.batteryPercent, 55.f);
    EXPECT_EQ(r.ikValid, 0);
    EXPECT_FLOAT_EQ(r.jointPos[3][0], 4.f);
}

TEST(ExtrapolateSnapshot, speedIsCappedAlongTheSameDirection)
{
    // 10 m/s along (0.6, 0.8, 0) over 10 ms; 3 ms on at the cap of 2 m/s.
    PacedEntry prev{frameAt(0, 1, 0.f), 100 * kMs};
    PacedEntry newest{frameAt(0, 2, 0.f), 110 * kMs};
    newest.frame.sensorPos[0][0] = 0.06f;
    newest.frame.sensorPos[0][1] = 0.08f;
    newest.frame.jointPos[3][0] = 0.001f;   // 0.1 m/s: not capped
    const HandFrameSnapshot r = extrapolateSnapshot(prev, newest, 113 * kMs);
    EXPECT_EQ(r.timestampNs, 113 * kMs);
    EXPECT_NEAR(r.sensorPos[0][0], 0.06f + 0.6f * 2.f * 0.003f, 1e-6f);
    EXPECT_NEAR(r.sensorPos[0][1], 0.08f + 0.8f * 2.f * 0.003f, 1e-6f);
    EXPECT_NEAR(r.jointPos[3][0], 0.001f + 0.1f * 0.003f, 1e-6f);
    // No time base: the newest frame as it is.
    const HandFrameSnapshot same = extrapolateSnapshot(newest, newest, 113 * kMs);
    EXPECT_FLOAT_EQ(same.sensorPos[0][0], 0.06f);
}

TEST(UdpPacer, outputFollowsTheHistoryRules)
{
    // Entries arrive at 100, 110 and 120 ms with x = 1, 2, 3 mm; output at "now"
    // targets now − 5 ms.
    struct Case { const char* what; std::int64_t nowMs; bool some; float x; };
    const Case cases[] = {
        {"before the oldest: oldest held", 103, true, 0.001f},
        {"between two: interpolated", 112, true, 0.0017f},
        {"3 ms past the newest: extrapolated at 0.1 m/s", 128, true, 0.0033f},
        {"6 ms past the newest: newest held", 131, true, 0.003f},
        {"silent for over 100 ms: nothing", 221, false, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UdpPacer p;
        for (int i = 0; i < 3; ++i)
            p.take(1, frameAt(1, i + 1, 0.001f * float(i + 1)), i + 1, (100 + 10 * i) * kMs);
        const auto out = p.output(1, c.nowMs * kMs);
        ASSERT_EQ(out.has_value(), c.some);
        if (!c.some) {
            EXPECT_EQ(p.count(1), 0) << "history emptied";
            continue;
        }
        EXPECT_EQ(out->timestampNs, (c.nowMs - 5) * kMs);
        EXPECT_NEAR(out->sensorPos[0][0], c.x, 1e-6f);
    }
}

TEST(UdpPacer, wideGapIsNotInterpolatedAndSingleEntryIsHeld)
{
    UdpPacer p;
    EXPECT_FALSE(p.output(0, 50 * kMs).has_value());
    p.take(0, frameAt(0, 1, 1.f), 1, 100 * kMs);
    auto one = p.output(0, 102 * kMs);
    ASSERT_TRUE(one);
    EXPECT_FLOAT_EQ(one->sensorPos[0][0], 1.f);
    EXPECT_EQ(one->timestampNs, 97 * kMs);
    p.take(0, frameAt(0, 2, 2.f), 2, 150 * kMs);   // 50 ms gap
    auto wide = p.output(0, 130 * kMs);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->frameIndex, 2);
    EXPECT_FLOAT_EQ(wide->sensorPos[0][0], 2.f);
}

TEST(UdpPacer, silentHandRestartsFromItsFirstNewFrame)
{
    UdpPacer p;
    LatestFrameSlot slot;
    slot.write(frameAt(0, 1, 1.f));
    EXPECT_TRUE(p.intake(0, slot, 100 * kMs));
    EXPECT_FALSE(p.intake(0, slot, 104 * kMs)) << "same sequence: nothing new";
    EXPECT_FALSE(p.output(0, 201 * kMs).has_value());
    slot.write(frameAt(0, 2, 5.f));
    EXPECT_TRUE(p.intake(0, slot, 202 * kMs));
    auto out = p.output(0, 202 * kMs);
    ASSERT_TRUE(out);
    EXPECT_EQ(p.count(0), 1);
    EXPECT_EQ(out->frameIndex, 2);
    EXPECT_EQ(out->timestampNs, 197 * kMs);
}

TEST(UdpPacer, deadlineAdvancesByPeriodAndSkipsBurstsAfterALateTick)
{
    struct Case { std::int64_t deadline, now; bool due; std::int64_t next; } cases[] = {
        {100, 99, false, 100},   // not yet
        {100, 100, true, 110},   // on time
        {100, 105, true, 110},   // a little late: still on the grid
        {100, 125, true, 135},   // later than a whole period: now + period
    };
    for (const Case& c : cases) {
        std::int64_t d = c.deadline;
        EXPECT_EQ(UdpPacer::advanceDeadline(d, 10, c.now), c.due);
        EXPECT_EQ(d, c.next);
    }
}
