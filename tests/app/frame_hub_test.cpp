// Drives the frame hub on its own (no output side, no publisher): frames
// written from the test thread and from a second thread standing in for a
// hand worker, the status publication through the event loop, and a
// recording view sink.
#include "FrameHub.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "SteadyClock.h"
#include "TestApp.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

HandFrameSnapshot frameOf(int hand, std::uint32_t index)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = index;
    return s;
}


} // namespace

TEST(FrameHub, liveFrameTable_onlyTheCurrentSessionOutsidePlaybackReachesTheSlot)
{
    struct Case {
        const char* name;
        bool staleToken;
        bool playback;
        bool written;
    } cases[] = {
        {"current session", false, false, true},
        {"stopped session", true, false, false},
        {"playback", false, true, false},
        {"stopped session during playback", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHub hub;
        RecordingSink sink;
        hub.setSink(&sink);
        const std::int64_t token = hub.beginSession();
        if (c.staleToken)
            hub.endSession();
        hub.setPlaybackActive(c.playback);
        hub.onWorkerFrame(frameOf(1, 7), token);
        HandFrameSnapshot out;
        EXPECT_EQ(c.written, hub.frameSlots()[1].read(out));
        EXPECT_FALSE(hub.frameSlots()[0].read(out)) << "the other hand's slot";
        EXPECT_EQ(c.written ? 1 : 0, sink.repaints.load());
        hub.setSink(nullptr);
    }
}

TEST(FrameHub, liveFrame_isPublishedOnceOnTheGuiThreadButNotDuringPlayback)
{
    FrameHub hub;
    std::vector<std::uint32_t> published;
    hub.setStatusPublisher([] { return false; }, [&](const HandFrameSnapshot& s) {
        EXPECT_EQ(QCoreApplication::instance()->thread(), QThread::currentThread());
        published.push_back(s.frameIndex);
    });
    const std::int64_t token = hub.beginSession();
    std::thread worker([&] {
        hub.onWorkerFrame(frameOf(0, 1), token);
        hub.onWorkerFrame(frameOf(0, 2), token);
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return !published.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<std::uint32_t>{2}, published) << "the newest frame, once";

    // A frame that reached the slot just before playback began is not published.
    published.clear();
    hub.onWorkerFrame(frameOf(0, 3), token);
    hub.setPlaybackActive(true);
    spinFor(100);
    EXPECT_TRUE(published.empty());
}

// A stalled hand: its slot's last frame gives way to one without valid data,
// which the status pump publishes and the view is asked to draw.
TEST(FrameHub, markHandStaleTable_replacesOnlyAnOldLiveFrame)
{
    struct Case {
        const char* name;
        bool frame;          // a live frame is in the slot
        std::int64_t ageMs;  // how old it is
        bool playback;
        bool marked;
    } cases[] = {
        {"frame older than a stall", true, 1500, false, true},
        {"frame newer than a stall (the stream is back)", true, 200, false, false},
        {"no frame yet", false, 0, false, false},
        {"playback", true, 1500, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHub hub;
        RecordingSink sink;
        hub.setSink(&sink);
        std::vector<HandFrameSnapshot> published;
        hub.setStatusPublisher([] { return false; }, [&](const HandFrameSnapshot& s) { published.push_back(s); });
        const std::int64_t token = hub.beginSession();
        HandFrameSnapshot live = frameOf(1, 40);
        live.timestampNs = steadyNowNs() - c.ageMs * 1'000'000;
        live.batteryPercent = 77.f;
        for (int i = 0; i < 6; ++i) {
            live.sensorValid[i] = live.imuValid[i] = 1;
            live.sensorPos[i][0] = 0.1f;
        }
        live.ikValid = live.forearmValid = live.ahrsValid = live.sourceImuValid = 1;
        live.jointPos[3][1] = 0.05f;
        if (c.frame) {
            hub.onWorkerFrame(live, token);
            ASSERT_TRUE(waitUntil([&] { return !published.empty(); }));
        }
        hub.setPlaybackActive(c.playback);
        published.clear();
        const int repaints = sink.repaints.load();

        hub.markHandStale(1);
        HandFrameSnapshot other;
        EXPECT_FALSE(hub.frameSlots()[0].read(other)) << "the other hand is untouched";
        HandFrameSnapshot out;
        const bool any = hub.frameSlots()[1].read(out);
        EXPECT_EQ(c.frame, any);
        if (!c.marked) {
            if (any) {
                EXPECT_EQ(live.timestampNs, out.timestampNs) << "the live frame stays";
            }
            EXPECT_EQ(repaints, sink.repaints.load());
            hub.setSink(nullptr);
            continue;
        }
        EXPECT_EQ(1, out.hand);
        EXPECT_EQ(40, out.frameIndex);
        EXPECT_EQ(77.f, out.batteryPercent) << "a silent glove is not an empty one";
        EXPECT_GT(out.timestampNs, live.timestampNs);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(0, out.sensorValid[i]);
            EXPECT_EQ(0, out.imuValid[i]);
            EXPECT_EQ(0.f, out.sensorPos[i][0]);
        }
        EXPECT_EQ(0, out.ikValid);
        EXPECT_EQ(0, out.forearmValid);
        EXPECT_EQ(0, out.ahrsValid);
        EXPECT_EQ(0.f, out.jointPos[3][1]);
        EXPECT_GT(sink.repaints.load(), repaints);
        ASSERT_TRUE(waitUntil([&] { return !published.empty(); }));
        EXPECT_EQ(0, published.back().ikValid);
        EXPECT_EQ(0, published.back().sensorValid[0]);
        hub.setSink(nullptr);
    }
}

TEST(FrameHub, playedFrame_goesToItsSlotAndTheSinkAndResetEmptiesBoth)
{
    FrameHub hub;
    RecordingSink sink;
    hub.setSink(&sink);
    hub.setPlaybackActive(true);
    hub.writePlayedFrame(frameOf(0, 4));
    hub.writePlayedFrame(frameOf(1, 5));
    EXPECT_EQ(QStringList({QStringLiteral("frame 0"), QStringLiteral("frame 1")}), sink.take());
    HandFrameSnapshot out;
    ASSERT_TRUE(hub.frameSlots()[0].read(out));
    EXPECT_EQ(4u, out.frameIndex);
    hub.resetSlots();
    EXPECT_FALSE(hub.frameSlots()[0].read(out));
    EXPECT_FALSE(hub.frameSlots()[1].read(out));
    hub.setSink(nullptr);
}

// The stop order of a session (token moved on, then the slots emptied) leaves
// no frame of the stopped session behind, whatever a worker is doing meanwhile.
TEST(FrameHub, stopWhileAWorkerWrites_leavesNoFrameOfTheStoppedSession)
{
    for (int round = 0; round < 50; ++round) {
        FrameHub hub;
        RecordingSink sink;
        hub.setSink(&sink);
        const std::int64_t token = hub.beginSession();
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            for (std::uint32_t n = 1; !stop.load(); ++n) {
                hub.onWorkerFrame(frameOf(int(n % 2), n), token);
                started.store(true);
            }
        });
        while (!started.load())
            std::this_thread::yield();
        hub.endSession();
        hub.resetSlots();
        HandFrameSnapshot out;
        const bool left = hub.frameSlots()[0].read(out);
        const bool right = hub.frameSlots()[1].read(out);
        stop.store(true);
        worker.join();
        EXPECT_FALSE(left || right) << "round " << round;
        // A detach returns only when no worker is inside the sink any more.
        hub.setSink(nullptr);
    }
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
