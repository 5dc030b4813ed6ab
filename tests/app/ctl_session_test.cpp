// Drives live sessions of a real AppController against orvelle-glove-sim
// processes on pseudo-terminals (their links listed in ORV_EXTRA_PORTS): two
// gloves identified and streaming with a raw dump, the same-hand conflict, a stale delayed
// start, a busy port, the port setters ignored while running, and a stream
// that stalls and returns.
#include "AppController.h"
#include "LatestFrameSlot.h"
#include "QextSerialPort.h"
#include "StreamHealth.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "SimGloveSet.h"
#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <functional>
#include <memory>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Generous: a parameter download on a loaded CI machine under sanitizers.
constexpr int kSessionTimeoutMs = 30000;

// Log text paired with the rig clock's milliseconds, so a test can check the order and spacing of
// messages and not just their presence.
struct Line {
    qint64 atMs;
    QString text;
};

// Records what one controller emits while a session runs. The signal handlers capture this, so a
// rig has to stay where it was built; the unique_ptr member and the written destructor leave it
// neither copyable nor movable.
class SessionRig {
public:
    explicit SessionRig(const QString& name)
    {
        // Settings have to be fresh before the controller is constructed, since construction
        // already takes its state from the store.
        IsolatedFolders::forProcess().useFreshSettings(name);
        // Started before the handlers are connected, because elapsed() means nothing on a timer
        // that was not started and a log line could arrive at once.
        m_clock.start();
        ctl = std::make_unique<AppController>();
        QObject::connect(ctl.get(), &AppController::logMessage,
                         [this](const QString& l) { lines.push_back({m_clock.elapsed(), l}); });
        QObject::connect(ctl.get(), &AppController::stateChanged, [this](const AppState&) { ++states; });
        // A hand other than 0 counts in slot 1, so an unexpected hand number cannot index past the
        // two counters.
        QObject::connect(ctl.get(), &AppController::statusFrame,
                         [this](const HandFrameSnapshot& s) { ++statusFrames[s.hand == 0 ? 0 : 1]; });
        ctl->setVizSink(&sink);
        EXPECT_TRUE(ctl->loginUser(QStringLiteral("tester")));
    }
    ~SessionRig()
    {
        // The order matters. Members are destroyed in reverse, so without the explicit reset the
        // sink and the line list would go before the controller whose handlers and sink pointer
        // still refer to them. Stopping first lets the last log lines land while everything is
        // alive.
        ctl->stopSession();
        ctl->setVizSink(nullptr);
        ctl.reset();
    }

    // A line logged at 0 ms is a hit too, hence the comparison with >= 0.
    bool hasLine(const QString& text) const { return lineAt(text) >= 0; }
    // Time of the first log line containing text, -1 when none.
    qint64 lineAt(const QString& text) const
    {
        for (const Line& l : lines)
            if (l.text.contains(text))
                return l.atMs;
        // Elapsed times are not negative, so -1 cannot be mistaken for a real time.
        return -1;
    }
    // Counts log lines, not occurrences: a line holding the text twice adds one.
    int countLines(const QString& text) const
    {
        int n = 0;
        for (const Line& l : lines)
            n += l.text.contains(text) ? 1 : 0;
        return n;
    }
    qint64 now() const { return m_clock.elapsed(); }
    // Gives the whole log with its times for failure messages. gtest evaluates what is streamed
    // into an assertion only when it fails, so a passing test does not pay for it.
    std::string dump() const
    {
        QStringList all;
        for (const Line& l : lines)
            all << QStringLiteral("%1 %2").arg(l.atMs).arg(l.text);
        return all.join('\n').toStdString();
    }

    std::unique_ptr<AppController> ctl;
    RecordingSink sink;
    std::vector<Line> lines;
    int states = 0;
    int statusFrames[2] = {0, 0};

private:
    QElapsedTimer m_clock;
};

// The simulators must be up before a session test means anything.
class Gloves : public SimGloveSet {
public:
    // Simulators that failed to start are reported by EXPECT, because ASSERT returns from the
    // function and cannot be used in a constructor. The test therefore runs on, and its later
    // failures follow from this first one.
    explicit Gloves(std::initializer_list<const char*> hands, const std::vector<std::string>& extra = {})
        : SimGloveSet(hands, extra)
    {
        EXPECT_TRUE(started()) << "simulator did not start: " << failedLinks().toStdString();
    }
};

TEST(LiveSession, twoGlovesAreIdentifiedStreamAndStop)
{
    // Declared before the rig so that it is destroyed after it: the session closes while the
    // simulators still hold their ends of the links.
    Gloves gloves({"left", "right"});
    SessionRig rig(QStringLiteral("two"));
    QStringList listed;
    QObject::connect(rig.ctl.get(), &AppController::portsChanged, [&](const QStringList& p) { listed = p; });
    // The list is checked straight after the call with no event loop in between, so portsChanged
    // has to be emitted before refreshPorts returns.
    rig.ctl->refreshPorts();
    EXPECT_TRUE(listed.contains(gloves.paths[0]) && listed.contains(gloves.paths[1]));

    rig.ctl->setHandTopology(1);
    rig.ctl->setLeftPort(gloves.paths[0]);
    rig.ctl->setRightPort(gloves.paths[1]);
    // Read before the start, so the gap measured later can only be longer than the true one and a
    // correct delay cannot fail the check.
    const qint64 started = rig.now();
    rig.ctl->startSession();
    ASSERT_TRUE(rig.ctl->state().running);
    EXPECT_EQ(rig.ctl->state().statusText, "下载解耦参数...");

    // While running the connection setters do nothing at all.
    const int statesBefore = rig.states;
    // One setter of each kind is tried. An equal emission count shows that they stayed silent, and
    // the old values below show that nothing was stored quietly either.
    rig.ctl->setLeftPort(QStringLiteral("elsewhere"));
    rig.ctl->setBaudRate(115200);
    rig.ctl->setHandTopology(0);
    EXPECT_EQ(rig.states, statesBefore);
    EXPECT_EQ(rig.ctl->state().port1, gloves.paths[0]);
    EXPECT_EQ(rig.ctl->state().baudRate, 921600);
    EXPECT_EQ(rig.ctl->state().handTopology, 1);

    // Identification, status text and frames arrive separately, so they are polled together until
    // one moment satisfies all of them. A hand value of 2 stands for both gloves here; a lone left
    // glove gives 0.
    ASSERT_TRUE(waitUntil([&] {
        const AppState s = rig.ctl->state();
        return s.handIdentified && s.hand == 2 && s.statusText == "运行中" && rig.statusFrames[0] > 0
               && rig.statusFrames[1] > 0;
    }, kSessionTimeoutMs)) << rig.dump();
    const AppState s = rig.ctl->state();
    // Follows from the order of the simulators: the left one was created first and its link was
    // given to port 1.
    EXPECT_TRUE(s.port1IsLeft);
    EXPECT_FALSE(s.port2IsLeft);
    EXPECT_TRUE(s.framesSeen);
    EXPECT_TRUE(rig.hasLine("已识别手型：端口1=左手，端口2=右手")) << rig.dump();
    // The second glove is opened only after the 800 ms delay.
    const qint64 secondOpened = rig.lineAt(QStringLiteral("已打开 ") + gloves.paths[1]);
    // A missing line gives -1, which would otherwise show up below as a meaningless negative
    // delay.
    ASSERT_GE(secondOpened, 0) << rig.dump();
    EXPECT_GE(secondOpened - started, 800);
    EXPECT_GT(rig.ctl->frameMailbox()[0].seq(), 0);
    EXPECT_GT(rig.ctl->frameMailbox()[1].seq(), 0);
    EXPECT_GT(rig.sink.repaints.load(), 0);
    EXPECT_TRUE(rig.ctl->isHandRunning(0));
    EXPECT_TRUE(rig.ctl->isHandRunning(1));

    // Raw dump: one file per streaming hand in a new "raw_" folder; a second
    // start while it runs hands back the same folder; a new dump never reuses
    // a folder; the session stop ends a running one.
    QString dir;
    QString error;
    ASSERT_TRUE(rig.ctl->startRawDump(&dir, &error)) << error.toStdString();
    const QFileInfo folder(dir);
    EXPECT_TRUE(folder.isDir());
    EXPECT_TRUE(folder.isAbsolute());
    EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("raw_"))) << dir.toStdString();
    // absolutePath() of a folder is its parent, so this checks that the dump lies directly in the
    // storage directory and not deeper.
    EXPECT_EQ(folder.absolutePath(), QFileInfo(rig.ctl->outputSettings().storageDirectory).absoluteFilePath());
    // Checked at once after the start, so both files must exist by the time startRawDump returns,
    // not when the first bytes arrive.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(rig.ctl->rawDumpDirectory(), dir);
    EXPECT_TRUE(rig.hasLine(QStringLiteral("[raw_dump] 开始: ") + dir));
    QString same;
    EXPECT_TRUE(rig.ctl->startRawDump(&same, &error));
    EXPECT_EQ(same, dir);
    rig.ctl->stopRawDump();
    EXPECT_TRUE(rig.ctl->rawDumpDirectory().isEmpty());
    EXPECT_TRUE(rig.hasLine(QStringLiteral("[raw_dump] 停止: ") + dir));
    QString second;
    ASSERT_TRUE(rig.ctl->startRawDump(&second, &error)) << error.toStdString();
    EXPECT_NE(second, dir);
    // The second folder is expected to take the first one's name plus a suffix, raw_X and then
    // raw_X_2. If the minute turned between the two starts the names differ anyway, and the check
    // is skipped so that it does not fail by chance.
    if (QFileInfo(second).fileName().startsWith(folder.fileName())) {   // same minute
        EXPECT_EQ(QFileInfo(second).fileName(), folder.fileName() + QStringLiteral("_2"));
    }

    // The second dump is left running on purpose, so the stop line for it can only come from the
    // session stop.
    rig.ctl->stopSession();
    EXPECT_TRUE(rig.hasLine(QStringLiteral("[raw_dump] 停止: ") + second));
    EXPECT_TRUE(rig.ctl->rawDumpDirectory().isEmpty());
    EXPECT_FALSE(rig.ctl->state().running);
    EXPECT_EQ(rig.ctl->state().statusText, "已停止");
    EXPECT_FALSE(rig.ctl->isHandRunning(0));
    EXPECT_FALSE(rig.ctl->isHandRunning(1));
    // The sequence number returns to 0 on a stop, the value it has in a new controller, so a
    // reader does not take an old frame for a live one.
    EXPECT_EQ(rig.ctl->frameMailbox()[0].seq(), 0);
    EXPECT_TRUE(rig.hasLine("stopSession()"));
    // Nothing of the stopped session reaches the controller afterwards.
    const int framesAfterStop = rig.statusFrames[0] + rig.statusFrames[1];
    spinFor(200);
    EXPECT_EQ(rig.statusFrames[0] + rig.statusFrames[1], framesAfterStop);
    // A requested stop logs stopSession() alone; the line for a session that ends must not follow
    // it.
    EXPECT_FALSE(rig.hasLine("会话结束"));
}

TEST(LiveSession, twoRightHandsStopWithTheConflict)
{
    Gloves gloves({"right", "right"});
    SessionRig rig(QStringLiteral("conflict"));
    rig.ctl->setHandTopology(1);
    rig.ctl->setLeftPort(gloves.paths[0]);
    rig.ctl->setRightPort(gloves.paths[1]);
    rig.ctl->startSession();
    // take() also empties the sink. This drops the resetHands that the topology change pushed, so
    // the one found below belongs to the conflict.
    rig.sink.take();
    ASSERT_TRUE(waitUntil([&] { return rig.hasLine("[err] 手型冲突：两台设备为同一只手，已停止会话"); },
                          kSessionTimeoutMs)) << rig.dump();
    EXPECT_TRUE(rig.sink.take().contains(QStringLiteral("resetHands")));
    const AppState s = rig.ctl->state();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.statusText, "失败");
    EXPECT_FALSE(s.handIdentified);
    EXPECT_FALSE(rig.hasLine("已识别手型"));
    // The state leaves running before both hands have wound down, so their end is waited for
    // instead of being checked at once.
    EXPECT_TRUE(waitUntil([&] { return !rig.ctl->isHandRunning(0) && !rig.ctl->isHandRunning(1); }, 5000));
}

TEST(LiveSession, stopAndRestartWithinTheDelayStartsNoStaleSecondGlove)
{
    Gloves gloves({"left", "right"});
    SessionRig rig(QStringLiteral("stale"));
    rig.ctl->setHandTopology(1);
    rig.ctl->setLeftPort(gloves.paths[0]);
    rig.ctl->setRightPort(gloves.paths[1]);
    rig.ctl->startSession();
    // Stopped and started again before the first session's delayed second start is due. That
    // pending start must not act on the new session, although a session is running when its time
    // comes.
    rig.ctl->stopSession();
    rig.ctl->setHandTopology(0);   // one glove now: port 2 must stay closed
    rig.ctl->startSession();
    ASSERT_TRUE(rig.ctl->state().running);
    ASSERT_TRUE(waitUntil([&] { return rig.ctl->state().statusText == "运行中"; }, kSessionTimeoutMs)) << rig.dump();
    spinFor(1200);   // well past the old 800 ms timer
    EXPECT_EQ(rig.countLines(QStringLiteral("已打开 ") + gloves.paths[1]), 0) << rig.dump();
    EXPECT_FALSE(rig.hasLine("端口2启动失败"));
    EXPECT_EQ(rig.ctl->state().hand, 0);
    EXPECT_TRUE(rig.ctl->isHandRunning(0));
    EXPECT_FALSE(rig.ctl->isHandRunning(1));
}

TEST(LiveSession, busyPortFailsTheSessionWithItsReason)
{
    Gloves gloves({"left"});
    SessionRig rig(QStringLiteral("busy"));
    // Someone else holds the glove's port exclusively.
    QextSerialPort holder(gloves.paths[0], QextSerialPort::Polling);
    // Has to succeed before startSession, so that the controller's own attempt is the one refused.
    // The holder lives to the end of the test and keeps the port taken throughout.
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    rig.ctl->setLeftPort(gloves.paths[0]);
    rig.ctl->startSession();
    // Clears what the setters and the start pushed, so the resetHands below can only come from the
    // failure.
    rig.sink.take();
    ASSERT_TRUE(waitUntil([&] { return rig.hasLine("会话失败结束"); }, kSessionTimeoutMs)) << rig.dump();
    // The view forgets the failed session as it does after a stop.
    EXPECT_TRUE(rig.sink.take().contains(QStringLiteral("resetHands")));
    EXPECT_TRUE(rig.hasLine("[err] [L] 打开失败")) << rig.dump();
    EXPECT_EQ(rig.ctl->state().statusText, "失败");
    EXPECT_FALSE(rig.ctl->state().running);
    EXPECT_FALSE(rig.ctl->isHandRunning(0));
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}

// Stands after main and still runs, because gtest registers tests during static initialization,
// before main is entered.
TEST(LiveSession, streamStall_marksTheHandStaleUntilItsSamplesReturn)
{
    // The fault options make the simulator's stream pause once and come back, which is why exactly
    // one stalled line and one resumed line are expected at the end.
    Gloves gloves({"right"}, {"--fault-stall-after", "1.5", "--fault-stall-for", "4"});
    SessionRig rig(QStringLiteral("stall"));
    std::vector<HandFrameSnapshot> status;
    QObject::connect(rig.ctl.get(), &AppController::statusFrame,
                     [&](const HandFrameSnapshot& s) { status.push_back(s); });
    rig.ctl->setHandTopology(0);
    rig.ctl->setLeftPort(gloves.paths[0]);
    rig.ctl->startSession();
    const QString stalled = QStringLiteral("[R] 数据流中断");
    const QString resumed = QStringLiteral("[R] 数据流恢复");
    ASSERT_TRUE(waitUntil([&] { return rig.hasLine(stalled); }, kSessionTimeoutMs)) << rig.dump();
    // The log line, the health flag and the invalid status frame are waited for one by one, so the
    // test does not depend on which of them shows first.
    ASSERT_TRUE(waitUntil([&] { return rig.ctl->streamHealth(1).stalled; })) << rig.dump();
    EXPECT_FALSE(rig.ctl->streamHealth(0).stalled);
    ASSERT_TRUE(waitUntil([&] { return !status.empty() && !status.back().ikValid; })) << rig.dump();

    // What the view, the paced stream and the body solve read: nothing valid.
    HandFrameSnapshot slot;
    // A stall leaves the mailbox readable and turns its frame invalid, so readers must look at
    // ikValid and not just at the result of read().
    ASSERT_TRUE(rig.ctl->frameMailbox()[1].read(slot));
    EXPECT_EQ(0, slot.ikValid);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0, status.back().sensorValid[i]);
    // Only the validity is withdrawn; the frame still carries a battery level.
    EXPECT_GT(status.back().batteryPercent, 0.f);
    EXPECT_TRUE(rig.ctl->state().running) << "a stall does not end the session";

    ASSERT_TRUE(waitUntil([&] { return rig.hasLine(resumed); }, kSessionTimeoutMs)) << rig.dump();
    ASSERT_TRUE(waitUntil([&] { return !rig.ctl->streamHealth(1).stalled && status.back().ikValid; }))
        << rig.dump();
    // Exact counts show that the stall is reported on its edges, not repeated for as long as it
    // lasts.
    EXPECT_EQ(1, rig.countLines(stalled));
    EXPECT_EQ(1, rig.countLines(resumed));
    EXPECT_LT(rig.lineAt(stalled), rig.lineAt(resumed));
    ASSERT_TRUE(rig.ctl->frameMailbox()[1].read(slot));
    EXPECT_EQ(1, slot.ikValid);

    rig.ctl->stopSession();
    // Stopping ends the samples as well, and that must not count as a stall.
    EXPECT_FALSE(rig.ctl->streamHealth(1).stalled);
}
