// Drives the frame hub on its own (no output side, no publisher): frames
// written from the test thread and from a second thread standing in for a
// hand worker, the status publication through the event loop, and a
// recording view sink.
#include "FrameHub.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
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
