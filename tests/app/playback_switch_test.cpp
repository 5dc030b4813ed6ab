// Drives the playback switch with a real frame hub, output side and player
// over the recorded golden CSV session: the gate and the state record on the
// way in and out, the played frames in the slots and the view, and a session
// folder that cannot be read.
#include "PlaybackSwitch.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"
#include "Wait.h"
#include "FrameHub.h"
#include "OutputCoordinator.h"
#include "PlaybackCoordinator.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

struct Rig {
    FrameHub hub;
    OutputCoordinator output;
    AppState state;
    RecordingSink sink;
    QStringList logs;
    int states = 0;
    int recordingStops = 0;
    PlaybackSwitch playback{{hub, output, state},
                            {[this] { ++states; }, [this](const QString& l) { logs << l; },
                             [this] { ++recordingStops; }}};

    Rig()
    {
        hub.attachReaders(&output, nullptr);
        hub.setSink(&sink);
    }
    ~Rig() { hub.setSink(nullptr); }
};


} // namespace

TEST(PlaybackSwitch, unreadableFolder_refusedAndTheLiveFramesFlowAgain)
{
    Rig rig;
    QString error;
    EXPECT_FALSE(rig.playback.enter(QStringLiteral("/nonexistent/orv-session"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(1, rig.recordingStops);
    EXPECT_FALSE(rig.hub.isPlaybackActive());
    EXPECT_FALSE(rig.state.playbackOpen);
    rig.playback.exit();   // nothing open: nothing happens
    EXPECT_TRUE(rig.logs.isEmpty());
}

TEST(PlaybackSwitch, recordedSession_playsIntoSlotsAndViewThenExitReleasesTheGate)
{
    Rig rig;
    QSignalSpy frames(&rig.playback, &PlaybackSwitch::statusFrame);
    QString error;
    ASSERT_TRUE(rig.playback.enter(QStringLiteral(ORV_REC_GOLDEN_DIR "/csv_session"), &error))
        << error.toStdString();
    EXPECT_TRUE(rig.hub.isPlaybackActive());
    EXPECT_TRUE(rig.state.playbackOpen);
    EXPECT_TRUE(rig.state.playbackPlaying);
    EXPECT_GT(rig.state.playbackCount, 0);
    EXPECT_EQ(QStringLiteral(ORV_REC_GOLDEN_DIR "/csv_session"), rig.state.playbackPath);

    ASSERT_TRUE(waitUntil([&] { return frames.count() > 0; }));
    EXPECT_TRUE(rig.state.framesSeen);
    const HandFrameSnapshot shown = frames.first().first().value<HandFrameSnapshot>();
    HandFrameSnapshot inSlot;
    EXPECT_TRUE(rig.hub.frameSlots()[shown.hand == 0 ? 0 : 1].read(inSlot));
    EXPECT_TRUE(rig.sink.take().contains(QStringLiteral("frame %1").arg(shown.hand)));

    rig.playback.exit();
    EXPECT_FALSE(rig.hub.isPlaybackActive());
    EXPECT_FALSE(rig.state.playbackOpen);
    EXPECT_TRUE(rig.state.playbackPath.isEmpty());
    EXPECT_EQ(-1, rig.state.playbackIndex);
    EXPECT_EQ(QStringLiteral("已退出回放模式（画面保持最后一帧）"), rig.logs.last());
    HandFrameSnapshot after;
    EXPECT_FALSE(rig.hub.frameSlots()[0].read(after) || rig.hub.frameSlots()[1].read(after));
}

// In the background: the gate is shut while the session opens; a cancelled
// open releases it as a failed one does, a second open then plays.
TEST(PlaybackSwitch, backgroundOpen_cancelReleasesTheGateThenAnOpenPlays)
{
    QStringList ends;   // before the rig: a switch torn down mid-open still reports the end
    Rig rig;
    const QString dir = QStringLiteral(ORV_REC_GOLDEN_DIR "/csv_session");
    auto watch = [&ends] {
        PlaybackOpenWatch w;
        w.finished = [&ends](bool ok, const QString& error) { ends << (ok ? QStringLiteral("ok") : error); };
        return w;
    };
    ASSERT_TRUE(rig.playback.beginEnter(dir, watch()));
    EXPECT_EQ(1, rig.recordingStops);
    EXPECT_TRUE(rig.playback.isEntering());
    EXPECT_TRUE(rig.hub.isPlaybackActive());
    EXPECT_FALSE(rig.playback.beginEnter(dir, watch()));   // one at a time
    rig.playback.cancelEnter();
    ASSERT_TRUE(waitUntil([&] { return !ends.isEmpty(); }));
    EXPECT_EQ(ends, QStringList{QStringLiteral("已取消打开回放会话:\n%1").arg(QDir::toNativeSeparators(dir))});
    EXPECT_FALSE(rig.playback.isEntering());
    EXPECT_FALSE(rig.hub.isPlaybackActive());
    EXPECT_FALSE(rig.state.playbackOpen);

    ends.clear();
    ASSERT_TRUE(rig.playback.beginEnter(dir, watch()));
    ASSERT_TRUE(waitUntil([&] { return !ends.isEmpty(); }));
    EXPECT_EQ(ends, QStringList{QStringLiteral("ok")});
    EXPECT_TRUE(rig.hub.isPlaybackActive());
    EXPECT_TRUE(rig.state.playbackOpen);
    EXPECT_TRUE(rig.state.playbackPlaying);
    EXPECT_EQ(dir, rig.state.playbackPath);

    // A direct open while one runs in the background ends that one first.
    ends.clear();
    ASSERT_TRUE(rig.playback.beginEnter(dir, watch()));
    QString error;
    ASSERT_TRUE(rig.playback.enter(dir, &error)) << error.toStdString();
    EXPECT_EQ(ends.size(), 1);
    EXPECT_TRUE(ends.value(0).startsWith(QStringLiteral("已取消打开回放会话")));
    EXPECT_TRUE(rig.hub.isPlaybackActive());
    EXPECT_TRUE(rig.state.playbackOpen);
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
