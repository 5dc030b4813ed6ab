// The calibration session controller: its step tables and countdown rules,
// the real reason of a failed start, and a live solve that fails while the
// user is still recording (the steps stop at once and the next calibration
// runs cleanly), driven through the application controller against simulated
// gloves; the controller is destroyed in the middle of a calibration.
#include "AppController.h"
#include "CalibSessionController.h"
#include "CalibSimGloves.h"
#include "CalibSteps.h"
#include "IsolatedFolders.h"
#include "TestApp.h"
#include "Wait.h"
#include "hand_calib.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::testsupport;
using orv::calibtest::ScaledGloves;

namespace {

// The rows run over both tables as one sequence of eight: ids count from 1, while calibStepIndex
// counts from 0 and goes on from the basic steps into the pinch steps. A step that is added, moved
// or renamed has to change the table and its row together.
TEST(CalibSteps, tablesHoldTheGesturesInOrderWithTheirTimesAndPictures)
{
    struct Row {
        int id;
        const char* name;
        const char* title;
        double capture;
        const char* media;
    };
    const Row rows[] = {
        {1, "open_static", "平放静止", 2, "open_static.png"},
        {2, "fist_static", "握拳静止", 2, "fist_static.png"},
        {3, "repeated_fist", "重复握拳", 5, "repeated_fist.gif"},
        {4, "thumb_motion", "拇指伸展", 5, "thumb_motion.gif"},
        {5, "pinch_thumb_index", "食指对指", 2, "pinch_thumb_index.jpg"},
        {6, "pinch_thumb_middle", "中指对指", 2, "pinch_thumb_middle.png"},
        {7, "pinch_thumb_ring", "无名指对指", 2, "pinch_thumb_ring.png"},
        {8, "pinch_thumb_pinky", "小拇指对指", 2, "pinch_thumb_pinky.png"},
    };
    // These are ASSERTs because the loop below indexes both tables up to 3, and a shorter table
    // would be read past its end.
    ASSERT_EQ(basicCalibSteps().size(), 4u);
    ASSERT_EQ(pinchCalibSteps().size(), 4u);
    for (int i = 0; i < 8; ++i) {
        // For i = 5 this takes pinchCalibSteps()[1], whose id must be 6 and whose name must map
        // back to index 5.
        const CalibStep& s = i < 4 ? basicCalibSteps()[i] : pinchCalibSteps()[i - 4];
        EXPECT_EQ(s.id, rows[i].id);
        EXPECT_STREQ(s.name, rows[i].name);
        EXPECT_STREQ(s.title, rows[i].title);
        EXPECT_EQ(s.captureSeconds, rows[i].capture);
        EXPECT_EQ(s.prepSeconds, 3);
        EXPECT_STREQ(s.media, rows[i].media);
        const QString instruction = QString::fromUtf8(s.instruction);
        EXPECT_TRUE(instruction.startsWith(QStringLiteral("要做：")));
        EXPECT_TRUE(instruction.contains(QStringLiteral("\n不要：")));
        EXPECT_EQ(calibStepIndex(QString::fromUtf8(s.name)), i);
    }
    EXPECT_EQ(calibStepIndex(QStringLiteral("wave")), -1);
}

TEST(CalibSteps, countdownTextsCapacityAndSampleMinimumsFollowTheirRules)
{
    const CalibStep& open = basicCalibSteps()[0];
    EXPECT_EQ(prepText(open, 3, PrepForm::StartsIn), "准备：平放静止 — 3 秒后开始");
    EXPECT_EQ(prepText(open, 2, PrepForm::Remaining), "准备：平放静止 — 还剩 2 秒");
    EXPECT_EQ(captureText(open, 1), "采集中：平放静止 — 还剩 1 秒");
    struct Case {
        double seconds;
        std::uint64_t capacity, minimum;
        int rounded;
    };
    // The capacities fit seconds * 150 + 64: 2.5 s gives 375 + 64 = 439. The minimum goes by the
    // exact seconds, not the rounded ones: 2.5 and 2.6 both round to 3, yet they expect 180 and
    // 210. Halves round up, so 0.5 becomes 1.
    const Case cases[] = {{2, 364, 180, 2}, {2.5, 439, 180, 3}, {2.6, 454, 210, 3}, {5, 814, 210, 5}, {0.5, 139, 180, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(captureCapacity(c.seconds), c.capacity) << c.seconds;
        EXPECT_EQ(minimumSamples(c.seconds), c.minimum) << c.seconds;
        EXPECT_EQ(roundSeconds(c.seconds), c.rounded) << c.seconds;
    }
}

// Holds a logged-in controller and records what it reports. The fresh settings come before the
// controller is constructed, and the slots are connected before the login so that its messages
// reach the log too. The slots capture this, so a Rig has to stay where it was built.
struct Rig {
    explicit Rig(const QString& name)
    {
        IsolatedFolders::forProcess().useFreshSettings(name);
        ctl = std::make_unique<AppController>();
        QObject::connect(ctl.get(), &AppController::logMessage, [this](const QString& l) { log << l; });
        QObject::connect(ctl.get(), &AppController::calibFinished, [this](HandId, bool ok, QString m, bool c) {
            ++ends;
            lastOk = ok;
            lastMessage = m;
            lastCancelled = c;
        });
        EXPECT_TRUE(ctl->loginUser(QStringLiteral("tester")));
    }
    std::unique_ptr<AppController> ctl;
    QStringList log;
    int ends = 0;
    bool lastOk = false, lastCancelled = false;
    QString lastMessage;
};

// The variable is set only while the controller is constructed, so reading 1000 afterwards shows
// that the constructor did not take up the 100.
TEST(CalibController, countdownSecond_isAFullSecondWhateverTheEnvironmentAndOnlyCodeShortensIt)
{
    qputenv("ORV_CALIB_TICK_MS", "100");
    CalibSessionController calib;
    qunsetenv("ORV_CALIB_TICK_MS");
    EXPECT_EQ(calib.tickIntervalMs(), 1000);
    calib.setTickIntervalMs(600);
    EXPECT_EQ(calib.tickIntervalMs(), 600);
}

TEST(CalibController, startOnAHandThatDoesNotStreamEndsWithThatReasonNotACancel)
{
    Rig rig(QStringLiteral("calib_nostream"));
    QString error;
    EXPECT_FALSE(rig.ctl->startBasicCalibration(1, &error));
    EXPECT_EQ(error, "请先开流该手，再开始标定");
    // The refused start reports its reason at once through error, but the state stays calibrating
    // until calibFinished has brought the same reason through the event loop.
    EXPECT_TRUE(rig.ctl->state().calibrating);
    ASSERT_TRUE(waitUntil([&] { return rig.ends == 1; }, 5000));
    EXPECT_FALSE(rig.lastOk);
    EXPECT_FALSE(rig.lastCancelled);
    EXPECT_EQ(rig.lastMessage, "请先开流该手，再开始标定");
    EXPECT_FALSE(rig.ctl->state().calibrating);
}

TEST(CalibController, liveSolveFailingDuringTheStepsStopsThemAndTheNextCalibrationRuns)
{
    // The gloves come before the rig: their constructor puts the links into ORV_EXTRA_PORTS before
    // the controller exists, and they are destroyed after it, so the guide slot below cannot cue
    // gloves that are gone.
    ScaledGloves gloves(1.0, 250);
    ASSERT_TRUE(gloves.started());
    Rig rig(QStringLiteral("calib_early"));
    // At 600 ms per countdown second a 2 s take lasts 1.2 s, which at 250 Hz is 300 samples: above
    // the minimum of 180 and within the capacity of 364. Full seconds would bring 500.
    rig.ctl->setCalibTickIntervalMs(600);
    QObject::connect(rig.ctl.get(), &AppController::calibGuideChanged,
                     [&](QString g, QString, QString, QString, QString status, bool active, bool) {
                         // A cue sent before the glove has opened its FIFO for reading fails
                         // without blocking, and the next cue tries the open again.
                         gloves.cue(1, active ? ScaledGloves::gestureFor(g, status) : "free");
                     });
    rig.ctl->setHandTopology(0);
    // Only the left port is set, but it gets the link of the right glove, so the hand to wait for,
    // cue and calibrate is 1.
    rig.ctl->setLeftPort(gloves.paths[1]);
    rig.ctl->startSession();
    ASSERT_TRUE(waitUntil([&] { return rig.ctl->state().statusText == "运行中" && rig.ctl->isHandRunning(1); }, 30000));

    // The error is set up before the start so that the live solve of this very calibration meets
    // it while steps are still to come.
    hand_calib_test_setup("stage=stage12,code=7");
    ASSERT_TRUE(rig.ctl->startBasicCalibration(1));
    ASSERT_TRUE(waitUntil([&] { return rig.ends == 1; }, 30000)) << rig.log.join('\n').toStdString();
    EXPECT_EQ(rig.lastMessage, "手掌/握拳标定失败：测试注入错误");
    EXPECT_FALSE(rig.ctl->state().calibrating);
    // Nothing of that calibration goes on: no more recordings.
    const int lines = int(rig.log.size());
    // A countdown left running would show up in this time: three preparation ticks of 600 ms take
    // 1.8 s, and the recording would then be logged.
    spinFor(2500);
    // The scan begins at the log length taken after the failure, because the recordings made
    // before it are legitimate.
    for (int i = lines; i < rig.log.size(); ++i)
        EXPECT_FALSE(rig.log[i].startsWith(QStringLiteral("开始采集"))) << rig.log[i].toStdString();

    // A fresh calibration runs on clean ground; destroying the controller in
    // the middle of it ends everything without a hang.
    hand_calib_test_setup(nullptr);
    ASSERT_TRUE(rig.ctl->startBasicCalibration(1));
    ASSERT_TRUE(waitUntil([&] { return rig.log.contains(QStringLiteral("已完成：握拳静止")); }, 30000))
        << rig.log.join('\n').toStdString();
    rig.ctl.reset();
}

} // namespace

int main(int argc, char** argv)
{
    // Called for its effect alone, ahead of everything that runs the tests.
    IsolatedFolders::forProcess();
    return runTestsInApp(argc, argv);
}
