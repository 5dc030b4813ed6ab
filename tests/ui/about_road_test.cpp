// The about dialog's hardware road in the real main window over the real
// controller and simulated gloves on pseudo-terminals: without a glove the
// press asks for a start; one glove shows and queries only its panel; with
// two both panels fill; a silent glove (its simulator stopped with SIGSTOP) is
// counted as a failure, ends a short batch by its time-out, and its late
// answer stays out of the next batch; a glove lost during a batch ends the
// batch with its failure. With ORV_SCREENSHOT_DIR set the two-glove and the
// time-out cases save the pages as PNGs.
#include "AboutDialog.h"
#include "HardwareInfoRoad.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"
#include "RunPage.h"
#include "SimGloveSet.h"
#include "Wait.h"
#include "WindowRig.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include <csignal>

namespace orv::uitest {
namespace {

using testsupport::SimGloveSet;
using testsupport::spinFor;
using testsupport::waitUntil;

// An upper bound for a slow start, not a fixed delay: the wait ends as soon as its condition
// holds.
constexpr int kSessionGuardMs = 30000;

// A failed ASSERT here leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void startTwoGloves(WindowRig& rig, const SimGloveSet& sims)
{
    AppController& c = *rig.controller;
    c.setHandTopology(kTopologyTwoGloves);
    c.setLeftPort(sims.paths[0]);
    c.setRightPort(sims.paths[1]);
    QString error;
    ASSERT_TRUE(c.loginUser(QStringLiteral("tester"), &error)) << qPrintable(error);
    c.startSession();
    // Both hands must be running as well as the session, because a hardware batch asks the running
    // hands and would otherwise count fewer than two queries.
    ASSERT_TRUE(waitUntil([&c] { return c.state().running && c.state().framesSeen && c.isHandRunning(0) &&
                                        c.isHandRunning(1); },
                          kSessionGuardMs))
        << qPrintable(rig.window->runPage()->runLog()->toPlainText().right(2000));
}

// Each try of the worker's version query waits this long instead of 3 s.
void shortenWorkerQuery(AppController& c, HandId hand, int ms)
{
    // The worker is looked up after the session has started, and a missing one fails here with a
    // clear message, not inside the call below.
    HandWorker* w = c.workerFor(hand);
    ASSERT_NE(w, nullptr);
    // The blocking call returns after the new time is set, so the query pressed next already uses
    // it.
    ASSERT_TRUE(HandWorkerCalls::invokeBlocking(w, [w, ms] { w->setHardwareQueryTimeoutMs(ms); }, 5000));
}

// A stopped simulator is let go again however the test ends.
struct ResumeOnExit {
    // Declare this after the simulators and the rig. Locals are destroyed in reverse order, so the
    // glove is resumed first, then the session stops, and the simulators go last, with the
    // reference still valid.
    testsupport::SimGloveProcess& sim;
    // Continuing a process that already runs changes nothing, so a test may also send SIGCONT
    // itself.
    ~ResumeOnExit() { sim.signal(SIGCONT); }
};

int logCount(WindowRig& rig, const QString& line)
{
    // Counts over the whole log of the window, so within one test the number grows from batch to
    // batch.
    return int(rig.window->runPage()->runLog()->toPlainText().count(line));
}

void saveShot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    // Without the variable this returns before the 200 ms wait, so ordinary runs lose no time
    // here.
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Gives pending layout and painting time to finish before the picture is taken.
    spinFor(200);
    EXPECT_TRUE(w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << qPrintable(name);
}

// Follows one batch from the press to the result: the button goes busy, two queries are pending,
// each answer fills its own panel, and the status line changes when none is left.
TEST(HardwareRoad, twoGloves_bothPanelsFillAndEachHandLogsItsLine)
{
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("about-two"));
    ASSERT_NO_FATAL_FAILURE(startTwoGloves(rig, sims));

    rig.controller->requestAbout();
    AboutDialog* d = rig.window->aboutDialog();
    ASSERT_TRUE(d->isVisible());
    EXPECT_TRUE(d->libraryVersionsLabel()->text().startsWith(QStringLiteral("tarnis 0.2.0")))
        << qPrintable(d->libraryVersionsLabel()->text());
    // Versions and times change with each build, so the form is checked and not the value: one
    // line per library, the version first and then a time in brackets.
    EXPECT_TRUE(d->libraryVersionsLabel()->text().contains(QRegularExpression(
        QStringLiteral("\nhand_ik \\S+ \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\nhand_calib \\S+ \\(\\d{4}-"))));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(d->buildTimeLabel()->text())
                    .hasMatch())
        << qPrintable(d->buildTimeLabel()->text());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(d->revisionLabel()->text()).hasMatch());
    saveShot(d, QStringLiteral("about_host"));

    d->pageList()->setCurrentRow(1);
    // isVisibleTo asks about the panel relative to the dialog, so it reads the panel's own hidden
    // state and not what lies above the dialog.
    EXPECT_TRUE(d->panel(0).group->isVisibleTo(d));
    EXPECT_TRUE(d->panel(1).group->isVisibleTo(d));
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("点击“获取信息”开始查询。"));
    // click() runs the connected code before it returns, so the busy texts can be checked at once,
    // before an answer had a chance to come in.
    d->queryButton()->click();
    EXPECT_EQ(d->queryButton()->text(), QStringLiteral("获取中..."));
    EXPECT_EQ(d->panel(0).status->text(), QStringLiteral("查询中..."));
    d->queryButton()->click();   // pressed again while the batch runs: nothing new
    HardwareInfoRoad* road = rig.window->hardwareRoad();
    // Two and not four: the busy button is disabled, so the second press started nothing.
    EXPECT_EQ(road->pendingQueries(), 2);
    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));

    // The two counters together cover the batch, one for each hand asked.
    EXPECT_EQ(road->successes(), 2);
    EXPECT_EQ(road->failures(), 0);
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("硬件信息已更新。"));
    EXPECT_TRUE(d->queryButton()->isEnabled());
    for (int hand = 0; hand < 2; ++hand) {
        const HandHardwarePanel& p = d->panel(hand);
        EXPECT_EQ(p.status->text(), QStringLiteral("查询完成：已连接 6/6 个节点"));
        EXPECT_EQ(p.handType->text(), hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手"));
        EXPECT_EQ(p.mainSoftwareVersion->text(), QStringLiteral("20104"));
        EXPECT_EQ(p.mainBaseBoardVersion->text(), QStringLiteral("OVMB"));
        EXPECT_EQ(p.nodes[5].softwareVersion->text(), QStringLiteral("10301"));
        for (const HardwareNodeLabels& n : p.nodes)
            EXPECT_EQ(n.badge->text(), QStringLiteral("在线"));
    }
    // The simulator's default boards differ per hand.
    EXPECT_EQ(d->panel(0).mainSerial->text(), QStringLiteral("4F560A21-20240520-00000101"));
    // The last word differs, 101 on the left and 102 on the right, so answers put into the wrong
    // panel would show up here.
    EXPECT_EQ(d->panel(1).mainSerial->text(), QStringLiteral("4F560A21-20240520-00000102"));
    EXPECT_EQ(logCount(rig, QStringLiteral("[左手硬件] 已刷新版本/SN/故障码信息")), 1);
    EXPECT_EQ(logCount(rig, QStringLiteral("[右手硬件] 已刷新版本/SN/故障码信息")), 1);
    saveShot(d, QStringLiteral("about_hardware"));
    // The right panel may lie below the visible part, so it is scrolled into view for its own
    // picture.
    if (auto* scroll = d->findChild<QScrollArea*>()) {
        scroll->ensureWidgetVisible(d->panel(1).group);
        saveShot(d, QStringLiteral("about_hardware_right"));
    }

    // Reopening keeps the finished batch's status line.
    d->hide();
    // Opening the dialog again must not replace the result with the hint to press the button.
    rig.window->showAbout();
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("硬件信息已更新。"));
}

// With no hand running both panels are shown, unlike the one-glove case, where the idle side is
// hidden.
TEST(HardwareRoad, noGloveRunning_bothPanelsSayNotRunningAndThePressAsksForStart)
{
    WindowRig rig(QStringLiteral("about-none"));
    rig.window->showAbout();
    AboutDialog* d = rig.window->aboutDialog();
    const QString startFirst =
        QStringLiteral("请先点击“开始”打开串口。硬件信息查询会复用已打开串口，不会重新开串口。");
    d->pageList()->setCurrentRow(1);
    EXPECT_TRUE(d->panel(0).group->isVisibleTo(d));
    EXPECT_TRUE(d->panel(1).group->isVisibleTo(d));
    EXPECT_EQ(d->panel(0).status->text(), QStringLiteral("左手未运行"));
    EXPECT_EQ(d->panel(1).status->text(), QStringLiteral("右手未运行"));
    EXPECT_EQ(d->queryStatusLabel()->text(), startFirst);
    // The press leaves the hint in place, does not make the button busy and adds no pending query,
    // so no batch was begun.
    d->queryButton()->click();
    EXPECT_EQ(d->queryStatusLabel()->text(), startFirst);
    EXPECT_TRUE(d->queryButton()->isEnabled());
    EXPECT_EQ(rig.window->hardwareRoad()->pendingQueries(), 0);
}

// A batch is as large as the number of running hands: one glove means one pending query, and the
// missing hand is not counted as a failure.
TEST(HardwareRoad, leftGloveOnly_onlyTheLeftPanelShowsAndIsQueried)
{
    SimGloveSet sims({"left"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("about-left"));
    AppController& c = *rig.controller;
    c.setHandTopology(kTopologyOneGlove);
    c.setLeftPort(sims.paths[0]);
    ASSERT_TRUE(c.loginUser(QStringLiteral("tester")));
    c.startSession();
    ASSERT_TRUE(waitUntil([&c] { return c.state().running && c.state().framesSeen && c.isHandRunning(0); },
                          kSessionGuardMs));
    rig.window->showAbout();
    AboutDialog* d = rig.window->aboutDialog();
    HardwareInfoRoad* road = rig.window->hardwareRoad();
    d->pageList()->setCurrentRow(1);
    EXPECT_TRUE(d->panel(0).group->isVisibleTo(d));
    EXPECT_FALSE(d->panel(1).group->isVisibleTo(d));
    d->queryButton()->click();
    EXPECT_EQ(road->pendingQueries(), 1);
    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));
    EXPECT_EQ(road->successes(), 1);
    EXPECT_EQ(road->failures(), 0);
    EXPECT_EQ(d->panel(0).handType->text(), QStringLiteral("左手"));
    // The hidden panel keeps its text from before the batch, which shows that the answer did not
    // touch it.
    EXPECT_EQ(d->panel(1).status->text(), QStringLiteral("右手未运行"));
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("硬件信息已更新。"));
}

// Three batches against one stopped glove. The worker takes about 5.4 s to give up, so a bound of
// 8 s lets its failure arrive first and a bound of 3 s ends the batch before it.
TEST(HardwareRoad, silentGlove_failureCountedThenTimeOutThenLateAnswerStaysOut)
{
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("about-silent"));
    ASSERT_NO_FATAL_FAILURE(startTwoGloves(rig, sims));
    // About 5.4 s for the worker to give up; the left glove answers in well under 3 s.
    ASSERT_NO_FATAL_FAILURE(shortenWorkerQuery(*rig.controller, Right, 1500));
    rig.window->showAbout();
    AboutDialog* d = rig.window->aboutDialog();
    HardwareInfoRoad* road = rig.window->hardwareRoad();
    const QString workerGaveUp = QStringLiteral("[R] 硬件信息查询失败");

    // SIGSTOP freezes the simulator but leaves its end of the terminal open, so the glove is
    // silent and not disconnected.
    sims.sim(1).signal(SIGSTOP);
    ResumeOnExit resume{sims.sim(1)};

    // The worker's own three tries fail first: one success, one failure.
    road->setBatchTimeoutMs(8000);
    d->queryButton()->click();
    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));
    EXPECT_EQ(road->successes(), 1);
    EXPECT_EQ(road->failures(), 1);
    // One hand succeeded and one did not, so the line says that part of the query failed and adds
    // the reason given for the right hand.
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("部分手查询失败：设备无响应：版本查询超时"));
    EXPECT_EQ(d->panel(1).status->text(), QStringLiteral("设备无响应：版本查询超时"));
    EXPECT_EQ(d->panel(0).status->text(), QStringLiteral("查询完成：已连接 6/6 个节点"));
    // The starting point for the counts below: a second line can come just from the query of the
    // next batch.
    EXPECT_EQ(logCount(rig, workerGaveUp), 1);

    // The batch's bound passes before the worker gives up.
    road->setBatchTimeoutMs(3000);
    d->queryButton()->click();
    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));
    // Still one and one, although this is the second batch: the counters start anew with each
    // press.
    EXPECT_EQ(road->successes(), 1);
    EXPECT_EQ(road->failures(), 1);
    // The bound of 3000 ms appears in the text as 3 seconds. This message comes from the batch,
    // whereas the one in the first round came from the worker.
    EXPECT_EQ(d->panel(1).status->text(), QStringLiteral("右手查询超时：3 秒内未收到回复"));
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("部分手查询失败：右手查询超时：3 秒内未收到回复"));
    // The user may press again although the worker has not finished the old query; the next step
    // depends on that.
    EXPECT_TRUE(d->queryButton()->isEnabled());
    EXPECT_EQ(logCount(rig, workerGaveUp), 1) << "the worker is still trying";
    d->pageList()->setCurrentRow(1);
    saveShot(d, QStringLiteral("about_hardware_timeout"));

    // The next batch starts while that query still runs; its failure arrives
    // during this batch and must not count as this batch's answer.
    road->setBatchTimeoutMs(8000);
    d->queryButton()->click();
    // The glove stays stopped until the old query has failed. Resumed sooner, it might still
    // answer that query, and there would be no late failure to test.
    ASSERT_TRUE(waitUntil([&] { return logCount(rig, workerGaveUp) == 2; }));
    sims.sim(1).signal(SIGCONT);
    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));
    // The old failure has arrived by now, so a zero here shows it was not taken for this batch's
    // answer. The right hand's success comes from the new query, answered after SIGCONT.
    EXPECT_EQ(road->failures(), 0) << qPrintable(road->lastError());
    EXPECT_EQ(road->successes(), 2);
    EXPECT_EQ(d->queryStatusLabel()->text(), QStringLiteral("硬件信息已更新。"));
    EXPECT_EQ(d->panel(1).status->text(), QStringLiteral("查询完成：已连接 6/6 个节点"));
}

// The glove disappears while its query is open. The batch must count that as a failure and finish,
// not stay busy.
TEST(HardwareRoad, gloveLostDuringBatch_batchEndsWithItsFailureCounted)
{
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("about-lost"));
    ASSERT_NO_FATAL_FAILURE(startTwoGloves(rig, sims));
    ASSERT_NO_FATAL_FAILURE(shortenWorkerQuery(*rig.controller, Right, 400));
    rig.window->showAbout();
    AboutDialog* d = rig.window->aboutDialog();
    HardwareInfoRoad* road = rig.window->hardwareRoad();
    road->setBatchTimeoutMs(8000);

    // Stopped before the press, so the right glove cannot answer before it is killed.
    sims.sim(1).signal(SIGSTOP);
    ResumeOnExit resume{sims.sim(1)};
    d->queryButton()->click();
    // Once the left hand has answered, the right one is the sole query still open, and the failure
    // counted below can come from nowhere else.
    ASSERT_TRUE(waitUntil([road] { return road->successes() == 1; }));
    // SIGKILL also ends a stopped process, so no SIGCONT is needed first.
    sims.sim(1).signal(SIGKILL);   // the right glove's link goes away mid-query

    ASSERT_TRUE(waitUntil([road] { return road->pendingQueries() == 0; }));
    EXPECT_EQ(road->failures(), 1);
    // Just the start is compared, because the reason depends on how the loss is noticed.
    EXPECT_TRUE(d->queryStatusLabel()->text().startsWith(QStringLiteral("部分手查询失败：")))
        << qPrintable(d->queryStatusLabel()->text());
    // With a bound of 8000 ms the batch's own time-out text would contain this piece, so its
    // absence shows that something else ended the batch.
    EXPECT_FALSE(d->queryStatusLabel()->text().contains(QStringLiteral("查询超时：8")))
        << "ended by the stop, not by the bound";
    EXPECT_TRUE(d->queryButton()->isEnabled());
    EXPECT_EQ(d->queryButton()->text(), QStringLiteral("获取信息"));
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    // The shared main body sets up the isolated folders before the application and the tests, so
    // the sessions and settings made here stay out of the user's own.
    return orv::uitest::runUiTests(argc, argv);
}
