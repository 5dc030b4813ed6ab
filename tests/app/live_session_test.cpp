// Drives the live session without gloves: the start checks against a state
// record the test fills in, and the hand identification fed with the
// parameter reports a worker would send. Real frame hub, session manager and
// output side; settings and data in a temporary folder.
#include "LiveSession.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"
#include "FrameHub.h"
#include "OutputCoordinator.h"
#include "SessionManager.h"
#include "VizFramePublisher.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Member order matters: `live` comes last because it is built from references to the five objects
// above it, so it is constructed after them and destroyed before them.
struct Rig {
    FrameHub hub;
    SessionManager sessions;
    OutputCoordinator output;
    VizFramePublisher publisher;
    AppState state;
    QString user = QStringLiteral("tester");
    QStringList logs;
    int states = 0;
    int bodyEnds = 0;
    int dumpStops = 0;
    // The callbacks are matched by position. The user name is read through a lambda on each call,
    // so a case can clear `user` after the rig is built and still be seen.
    LiveSession live{{hub, sessions, output, publisher, state},
                     {[this] { ++states; }, [this](const QString& l) { logs << l; }, [this] { return user; },
                      [](HandWorker*) {}, [this] { ++dumpStops; }, [this] { ++bodyEnds; }}};

    Rig() { hub.attachReaders(&output, &publisher); }
};

} // namespace

// Each row spoils one precondition of a state that otherwise has a user, two distinct ports and no
// playback, then expects the refusal for exactly that one.
TEST(LiveSession, startRefusalTable_noWorkerStartsAndTheSessionStaysOff)
{
    struct Case {
        const char* name;
        // Runs after both ports are filled in, so a row can clear one or copy it to the other.
        std::function<void(Rig&)> setup;
        const char* log;
    };
    const Case cases[] = {
        {"nobody logged in", [](Rig& r) { r.user.clear(); }, "请先登录用户"},
        {"playback open", [](Rig& r) { r.state.playbackOpen = true; }, "播放中，无法开始 live 会话"},
        {"one glove, no port", [](Rig& r) { r.state.port1.clear(); }, "端口未设置"},
        {"two gloves, no first port",
         [](Rig& r) {
             r.state.handTopology = 1;
             r.state.port1.clear();
         },
         "端口1未设置"},
        {"two gloves, no second port",
         [](Rig& r) {
             r.state.handTopology = 1;
             r.state.port2.clear();
         },
         "端口2未设置"},
        {"two gloves, one port",
         [](Rig& r) {
             r.state.handTopology = 1;
             // Both ports now hold "/dev/orv-none-1": neither is empty, which leaves only the
             // conflict check to refuse.
             r.state.port2 = r.state.port1;
         },
         "端口1与端口2冲突"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.state.port1 = QStringLiteral("/dev/orv-none-1");
        rig.state.port2 = QStringLiteral("/dev/orv-none-2");
        c.setup(rig);
        rig.live.start();
        // Comparing the whole list also proves that a refusal logs one line and stops there.
        EXPECT_EQ(QStringList{QString::fromUtf8(c.log)}, rig.logs);
        EXPECT_FALSE(rig.state.running);
        EXPECT_EQ(0, rig.sessions.activeCount());
        EXPECT_EQ(0, rig.states);
    }
}

TEST(LiveSession, identificationTable)
{
    // Slot 0 is port 1 and slot 1 is port 2; the rows vary the order in which they report.
    struct Report {
        int slot;
        bool left;
    };
    struct Case {
        const char* name;
        int topology;
        std::vector<Report> reports;
        bool identified;
        // 0 for left, 1 for right, 2 for a pair; -1 means the value is not checked.
        int hand;
        bool port1IsLeft;
        bool port2IsLeft;
        const char* lastLog;
    };
    // With two gloves the port flags change only once a valid pair is complete. After a lone
    // report from slot 1, or two right hands, they still read left and right as at the start, and
    // a lone report's last log line is its final parameter, "  b".
    const Case cases[] = {
        {"one left glove", 0, {{0, true}}, true, 0, true, false, "已识别手型：左手"},
        {"one right glove", 0, {{0, false}}, true, 1, false, false, "已识别手型：右手"},
        {"two gloves, first only", 1, {{1, true}}, false, -1, true, false, "  b"},
        {"two gloves, right on port 1", 1, {{0, false}, {1, true}}, true, 2, false, true,
         "已识别手型：端口1=右手，端口2=左手"},
        {"two gloves, left on port 1", 1, {{1, false}, {0, true}}, true, 2, true, false,
         "已识别手型：端口1=左手，端口2=右手"},
        {"two right gloves", 1, {{0, false}, {1, false}}, false, -1, true, false,
         "[err] 手型冲突：两台设备为同一只手，已停止会话"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.state.handTopology = c.topology;
        // Set by hand since `start()` is not called here; a refused pair has to clear it.
        rig.state.running = true;
        rig.state.hand = -1;
        const std::int64_t token = rig.hub.beginSession();
        for (const Report& r : c.reports)
            rig.live.onWorkerParamsReady(r.slot, {QStringLiteral("a"), QStringLiteral("b")}, r.left ? Left : Right);
        ASSERT_FALSE(rig.logs.isEmpty());
        EXPECT_EQ(QString::fromUtf8(c.lastLog), rig.logs.last()) << rig.logs.join(" | ").toStdString();
        // The first line describes the first report: for "left on port 1" it is "paramsReady
        // left=0 count=2 slot=1".
        EXPECT_EQ(QStringLiteral("paramsReady left=%1 count=2 slot=%2").arg(c.reports[0].left ? 1 : 0).arg(c.reports[0].slot),
                  rig.logs.first());
        EXPECT_EQ(c.identified, rig.state.handIdentified);
        if (c.hand >= 0) {
            EXPECT_EQ(c.hand, rig.state.hand);
        }
        EXPECT_EQ(c.port1IsLeft, rig.state.port1IsLeft);
        EXPECT_EQ(c.port2IsLeft, rig.state.port2IsLeft);
        // Taken from the expected log, so a pair still waiting for its second glove counts as no
        // conflict and must keep running.
        const bool conflict = QString::fromUtf8(c.lastLog).startsWith(QStringLiteral("[err]"));
        // A refused pair ends the session: its later reports are dropped.
        EXPECT_EQ(conflict, !rig.hub.isCurrentSession(token));
        EXPECT_EQ(!conflict, rig.state.running);
        if (conflict) {
            EXPECT_EQ(QStringLiteral("失败"), rig.state.statusText);
        }
    }
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
