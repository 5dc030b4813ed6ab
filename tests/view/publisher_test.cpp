// Drives VizFramePublisher against a recording fake sink: most cases run the
// drain step synchronously on the test thread; one case goes through a real
// publisher thread with requestDrain, as the hand workers do.
#include "HandVizSink.h"
#include "LatestFrameSlot.h"
#include "VizFramePublisher.h"

#include "TestApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace orv;
using orv::testsupport::coreApp;

namespace {

// Feeds hand snapshots to the publisher and checks the wrist anchors that come out on a sink. A
// test writes a snapshot into the mailbox slot of its hand and runs a drain; the publisher then
// calls setWristAnchor, which the fake sink stores as an AnchorCall for the test to take and
// compare. Rotations are quaternions in the order w, x, y, z, given relative to a zero that is
// kept separately for each hand. The zero is the first usable sample once follow is switched on or
// the anchors are reset, or the held sample at a recenter.
struct AnchorCall {
    std::uint32_t frame;
    char side;
    bool follow;
    bool valid;
    float q[4];
};

class FakeSink : public HandVizSink {
public:
    void onHandFrame(const HandFrameSnapshot&) override {}
    void applyViewSettings(const QString&, bool, bool, bool, const QString&, const QString&, double, const QString&,
                           const QString&, bool) override {}
    // The one override that records. The four floats are copied because only a pointer arrives,
    // and the waiter is woken on each call so that waitFor can count again.
    void setWristAnchor(std::uint32_t frame, char side, bool follow, bool valid, const float rotation[4]) override
    {
        std::lock_guard lock(mutex);
        calls.push_back({frame, side, follow, valid, {rotation[0], rotation[1], rotation[2], rotation[3]}});
        cv.notify_all();
    }
    void setShowMagSourceAxes(bool) override {}
    void setWristRotationFromForearm(bool) override {}
    void setForearmFilterLevel(const QString&) override {}
    void setBodyFilterLevel(const QString&) override {}
    void setCapsuleThickness(int, float) override {}
    void setTrackerPose(char, bool, bool, const float*, const float*, const float*, const float*, bool) override {}
    void setBodyFrame(bool, const QVector<QVector3D>&, const QVector<int>&, const QStringList&,
                      const QVector<QQuaternion>&) override {}
    void resetHands() override {}
    void setViewActive(bool) override {}
    void requestRepaint() override {}

    // Hands over the recorded calls and leaves the list empty, so indices in the next batch start
    // at 0 again and count covers only what came later.
    std::vector<AnchorCall> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // Bounded wait for the publisher thread; a missing call fails the test.
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested under the lock before any sleep, so calls that came in earlier
        // count too. The result is false if fewer than n are there after ten seconds.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<AnchorCall> calls;
};

// Builds a snapshot with hand 0 for left and 1 for right; valid becomes the 1 or 0 of ahrsValid.
HandFrameSnapshot frame(int hand, int index, float w, float x, float y, float z, bool valid = true)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = index;
    s.ahrsValid = valid ? 1 : 0;
    s.ahrsQuat[0] = w;
    s.ahrsQuat[1] = x;
    s.ahrsQuat[2] = y;
    s.ahrsQuat[3] = z;
    return s;
}

// Cosine and sine of 45 degrees, the half angle of a quarter turn: (kS45, 0, 0, kS45) is 90
// degrees about z.
const float kS45 = static_cast<float>(std::sqrt(0.5));

// Compares component by component, so q and -q count as different although they are the same
// rotation; the tests fix the sign as well.
void expectQuat(const float* q, double w, double x, double y, double z)
{
    EXPECT_NEAR(q[0], w, 1e-5);
    EXPECT_NEAR(q[1], x, 1e-5);
    EXPECT_NEAR(q[2], y, 1e-5);
    EXPECT_NEAR(q[3], z, 1e-5);
}

class PublisherTest : public ::testing::Test {
protected:
    // No thread is given and the drain is called directly, so a call is recorded by the time push
    // returns. The view has to be active or nothing is published; follow stays off until a test
    // sets it.
    void SetUp() override
    {
        coreApp();
        pub.attach(mailbox, &sink, nullptr);
        pub.setPlaybackFlag(&playback);
        pub.setViewActive(true);
    }
    // The drain step as the timer would run it.
    void push(const HandFrameSnapshot& s)
    {
        mailbox[s.hand == 0 ? 0 : 1].write(s);
        pub.onDrainTimeout();
    }

    // Declared ahead of pub, as are the flag and the sink: members are destroyed in reverse order,
    // so the publisher goes first while everything it was pointed at still exists.
    LatestFrameSlot mailbox[2];
    std::atomic<bool> playback{false};
    FakeSink sink;
    VizFramePublisher pub;
};

} // namespace

TEST_F(PublisherTest, followOn_firstSampleIsItsOwnZero_laterSamplesRelative)
{
    pub.setAhrsFollow(true);
    EXPECT_TRUE(pub.isRecenterPending(1));
    push(frame(1, 10, 0.f, 0.f, 0.f, 1.f));   // 180 degrees about z
    auto calls = sink.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].side, 'R');
    EXPECT_EQ(calls[0].frame, 10u);
    EXPECT_TRUE(calls[0].follow);
    EXPECT_TRUE(calls[0].valid);
    // The first sample is measured against itself, and conj(q) * q is the identity.
    expectQuat(calls[0].q, 1, 0, 0, 0);

    // 180 about z then -90 about z relative to it: 90 about z the other way.
    push(frame(1, 11, kS45, 0.f, 0.f, kS45));
    calls = sink.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].valid);
    // conj(0,0,0,1) * (c,0,0,s) = (s, 0, 0, -c)
    expectQuat(calls[0].q, kS45, 0, 0, -kS45);
    EXPECT_FALSE(pub.isRecenterPending(1));
    EXPECT_TRUE(pub.hasAnchor(1));
}

TEST_F(PublisherTest, offsets_areAppliedAsYawAfterPitchAfterRoll)
{
    struct Case {
        int roll, pitch, yaw;
        double w, x, y, z;
    };
    const double h = std::sqrt(0.5);
    // Each rotation uses half its angle: a roll of -180 gives cos(-90) = 0 and sin(-90) = -1,
    // hence (0, -1, 0, 0).
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, 0},
        {90, 0, 0, h, h, 0, 0},
        {0, 0, 90, h, 0, 0, h},
        // qz * qx = (h,0,0,h)(h,h,0,0) = (0.5, 0.5, 0.5, 0.5)
        {90, 0, 90, 0.5, 0.5, 0.5, 0.5},
        {-180, 0, 0, 0, -1, 0, 0},
    };
    pub.setAhrsFollow(true);
    push(frame(0, 1, 0.5f, 0.5f, 0.5f, 0.5f));   // its own zero
    for (const Case& c : cases) {
        // Offsets act on the held sample without a new frame, and each call replaces the last: yaw
        // 90 after roll 90 shows no roll.
        pub.setAhrsOffsets(c.roll, c.pitch, c.yaw);
        double out[4];
        ASSERT_TRUE(pub.displayedAnchor(0, out)) << c.roll << " " << c.yaw;
        EXPECT_NEAR(out[0], c.w, 1e-9);
        EXPECT_NEAR(out[1], c.x, 1e-9);
        EXPECT_NEAR(out[2], c.y, 1e-9);
        EXPECT_NEAR(out[3], c.z, 1e-9);
    }
}

TEST_F(PublisherTest, nonFiniteAttitude_keepsOldSample_orStaysInvalid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    pub.setAhrsFollow(true);
    // An unusable first sample still produces a call, marked invalid and carrying the identity,
    // but it does not become the zero.
    push(frame(0, 1, nan, 0.f, 0.f, 0.f));
    auto calls = sink.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].valid);
    expectQuat(calls[0].q, 1, 0, 0, 0);
    EXPECT_FALSE(pub.hasAnchor(0));

    // The first finite sample becomes the zero, so the resend after the infinite one is the
    // identity again.
    push(frame(0, 2, 1.f, 0.f, 0.f, 0.f));
    push(frame(0, 3, 0.f, std::numeric_limits<float>::infinity(), 0.f, 0.f));
    calls = sink.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].valid);
    expectQuat(calls[1].q, 1, 0, 0, 0);   // sent again from the old sample
}

TEST_F(PublisherTest, zeroOrTinyAttitude_normalisesToIdentity)
{
    pub.setAhrsFollow(true);
    push(frame(1, 1, 0.f, 0.f, 0.f, 1.f));
    // A quaternion of length zero cannot be scaled to length one and counts as the identity:
    // conj(0,0,0,1) * (1,0,0,0) = (0,0,0,-1).
    push(frame(1, 2, 0.f, 0.f, 0.f, 0.f));
    const auto calls = sink.take();
    ASSERT_EQ(calls.size(), 2u);
    // identity sample against a zero of 180 about z
    expectQuat(calls[1].q, 0, 0, 0, -1);
}

TEST_F(PublisherTest, followOff_skipsFrames_andRepublishesInvalid)
{
    push(frame(0, 1, 1.f, 0.f, 0.f, 0.f));
    EXPECT_EQ(sink.count(), 0u);
    double out[4];
    EXPECT_FALSE(pub.displayedAnchor(0, out));
    EXPECT_FALSE(pub.displayedAnchor(0, nullptr));
    // Republishing sends a call even with follow off. With no sample held, the -1 goes through and
    // arrives as the largest 32-bit unsigned value; with one held, its own frame index is sent
    // instead.
    pub.republishAnchor(0, -1);
    const auto calls = sink.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].side, 'L');
    EXPECT_FALSE(calls[0].follow);
    EXPECT_FALSE(calls[0].valid);
    EXPECT_EQ(calls[0].frame, static_cast<std::uint32_t>(-1));
    expectQuat(calls[0].q, 1, 0, 0, 0);
}

TEST_F(PublisherTest, turningFollowOff_forgetsSamples)
{
    pub.setAhrsFollow(true);
    push(frame(0, 5, 0.f, 1.f, 0.f, 0.f));
    EXPECT_TRUE(pub.hasAnchor(0));
    pub.setAhrsFollow(false);
    EXPECT_FALSE(pub.hasAnchor(0));
    EXPECT_FALSE(pub.isRecenterPending(0));
    pub.setAhrsFollow(true);
    EXPECT_TRUE(pub.isRecenterPending(0));
}

TEST_F(PublisherTest, recenterWithOnlyLeftStreaming_leavesRightWaiting)
{
    pub.setAhrsFollow(true);
    push(frame(0, 1, 1.f, 0.f, 0.f, 0.f));
    push(frame(0, 2, kS45, kS45, 0.f, 0.f));
    double out[4];
    ASSERT_TRUE(pub.displayedAnchor(0, out));
    EXPECT_NEAR(out[1], kS45, 1e-6);
    // The held left sample becomes the new zero at once, turning the 90 degrees about x into the
    // identity. The right hand has no sample yet and keeps waiting for one.
    pub.recenter();
    ASSERT_TRUE(pub.displayedAnchor(0, out));
    EXPECT_NEAR(out[0], 1.0, 1e-6);
    EXPECT_TRUE(pub.isRecenterPending(1));
    EXPECT_FALSE(pub.displayedAnchor(1, out));
    // The republished anchor carries the last frame index.
    sink.take();
    pub.republishAnchor(0, -1);
    const auto calls = sink.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].frame, 2u);
    EXPECT_TRUE(calls[0].valid);
}

TEST_F(PublisherTest, resetAnchors_makesFirstSampleTheZeroAgain)
{
    pub.setAhrsFollow(true);
    push(frame(1, 1, 1.f, 0.f, 0.f, 0.f));
    // Unlike recenter, this drops the sample itself. Had the old identity zero survived, the next
    // frame would read (0, 0, 1, 0) and not the identity.
    pub.resetAnchors();
    EXPECT_FALSE(pub.hasAnchor(1));
    EXPECT_TRUE(pub.isRecenterPending(1));
    push(frame(1, 2, 0.f, 0.f, 1.f, 0.f));
    const auto calls = sink.take();
    ASSERT_EQ(calls.size(), 2u);
    expectQuat(calls[1].q, 1, 0, 0, 0);
}

TEST_F(PublisherTest, playbackOrInactiveView_publishesNothing)
{
    pub.setAhrsFollow(true);
    // Both gates have to stop the drain before it reads the slot. A frame that was read and then
    // dropped would be gone, and the last drain would publish nothing.
    playback = true;
    push(frame(0, 1, 1.f, 0.f, 0.f, 0.f));
    EXPECT_EQ(sink.count(), 0u);
    playback = false;
    pub.setViewActive(false);
    EXPECT_TRUE(pub.isPaused());
    pub.onDrainTimeout();
    EXPECT_EQ(sink.count(), 0u);
    pub.setViewActive(true);
    pub.onDrainTimeout();   // the frame is still unseen
    EXPECT_EQ(sink.count(), 1u);
}

TEST_F(PublisherTest, stop_makesEverySlotBeReadAgain)
{
    pub.setAhrsFollow(true);
    push(frame(0, 1, 1.f, 0.f, 0.f, 0.f));
    push(frame(1, 1, 1.f, 0.f, 0.f, 0.f));
    sink.take();
    pub.onDrainTimeout();
    EXPECT_EQ(sink.count(), 0u);   // nothing new
    // The slots still hold their last frames and follow stays on, so forgetting what was read
    // makes one drain send one call per hand.
    pub.stop();
    pub.onDrainTimeout();
    EXPECT_EQ(sink.count(), 2u);
}

TEST(PublisherThreadTest, requestDrain_onPublisherThread_coalescesAndDetachIsClean)
{
    coreApp();
    LatestFrameSlot mailbox[2];
    std::atomic<bool> playback{false};
    // Kept on the heap so that it can be destroyed in mid-test while the publisher lives on.
    auto sink = std::make_unique<FakeSink>();
    QThread thread;
    VizFramePublisher pub;
    pub.attach(mailbox, nullptr, &thread);
    thread.start();
    pub.setPlaybackFlag(&playback);
    pub.setViewActive(true);
    pub.setAhrsFollow(true);

    // Without a sink nothing is queued.
    mailbox[0].write(frame(0, 1, 1.f, 0.f, 0.f, 0.f));
    pub.requestDrain();
    pub.attach(mailbox, sink.get(), &thread);
    for (int i = 0; i < 50; ++i)
        pub.requestDrain();
    ASSERT_TRUE(sink->waitFor(1));
    // One frame, many wake-ups: one anchor.
    pub.requestDrain();
    // Leaves the publisher thread time to make a wrong second call before the count is checked.
    QThread::msleep(20);
    EXPECT_EQ(sink->count(), 1u);

    // A writer streams while the view is detached; after attach(null) returns
    // the old sink is never touched again, so it can be destroyed.
    std::atomic<bool> run{true};
    // Writes to the right hand's slot only, with indices from 2 upwards. The flag is atomic
    // because this thread reads it while the test thread clears it.
    std::thread writer([&] {
        for (int i = 2; run.load(); ++i) {
            mailbox[1].write(frame(1, i, 1.f, 0.f, 0.f, 0.f));
            pub.requestDrain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(sink->waitFor(5));
    pub.attach(mailbox, nullptr, &thread);
    // Read after the detach, when the number can no longer grow, and before the sink is gone.
    const size_t after = sink->count();
    sink.reset();   // a late call would be a use after free (ASan)
    QThread::msleep(20);
    run = false;
    writer.join();
    EXPECT_GE(after, 5u);

    // Stopped while the thread's event loop still runs, since a Qt timer can only be stopped in
    // its own thread. The wait comes last because a QThread must not be destroyed while running.
    pub.stopTimer();
    thread.quit();
    ASSERT_TRUE(thread.wait(5000));
}
