// A calibration must hold in the sessions after the one that ran it. A
// simulated glove with a hand of its own (random segment lengths, its own
// distal couplings, fingers moving on their own) is calibrated by the scripted
// calibration (basic, then pinch); then the session is stopped and started
// again, and the new session, which loads the saved profile, must solve the
// fingers as well as the calibrating session did, measured against the
// glove's truth joined on its own sample number. The hand is the drawn one
// whole: its finger bases and pinch pads are its own.
#include "AppController.h"
#include "IsolatedFolders.h"
#include "ScriptedCalibration.h"
#include "SimGloveProcess.h"
#include "SimTruthJoin.h"
#include "TempDir.h"
#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace orv;
using namespace orv::testsupport;

namespace {

const QString kUser = QStringLiteral("tester");
constexpr int kRandomHand = 7;

class CalibSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("calib_sessions"));
        link = dir.path() + "/glove";
        fifo = dir.path() + "/cue";
        truth = dir.path() + "/truth.csv";
        std::vector<std::string> args{"--random-hand",  std::to_string(kRandomHand),
                                      "--gesture-fifo", fifo,
                                      "--truth",        truth};
        ASSERT_TRUE(sim.startOnLink("right", link, args));
        qputenv("ORV_EXTRA_PORTS", QByteArray::fromStdString(link));
        ctl = std::make_unique<AppController>();
        QObject::connect(ctl.get(), &AppController::logMessage, [this](const QString& l) { log << l; });
        QObject::connect(ctl.get(), &AppController::statusFrame, [this](const HandFrameSnapshot& s) {
            if (collecting && s.hand == 1)
                frames.push_back(s);
        });
        ASSERT_TRUE(ctl->loginUser(kUser));
        ctl->setHandTopology(0);
        ctl->setLeftPort(QString::fromStdString(link));
    }
    void TearDown() override
    {
        if (ctl) {
            ctl->stopSession();
            ctl.reset();
        }
        qunsetenv("ORV_EXTRA_PORTS");
    }

    bool startAndWait()
    {
        ctl->startSession();
        return waitUntil([&] { return ctl->isHandRunning(1) && ctl->state().statusText == "运行中"; }, 30000);
    }

    // The joint error over about n solved frames of the hand's free motion.
    calibtest::JointError measure(int n)
    {
        frames.clear();
        collecting = true;
        waitUntil([&] { return int(frames.size()) >= n; }, 30000);
        collecting = false;
        return calibtest::jointError(frames, calibtest::readTruthJoints(truth));
    }

    TempDir dir;
    std::string link, fifo, truth;
    SimGloveProcess sim;
    std::unique_ptr<AppController> ctl;
    QStringList log;
    std::vector<HandFrameSnapshot> frames;
    bool collecting = false;
};

TEST_F(CalibSessions, savedProfileSolvesTheNextSessionAsWellAsTheCalibratingOne)
{
    ASSERT_TRUE(startAndWait()) << log.join('\n').toStdString();
    const calibtest::JointError seed = measure(60);

    ScriptedCalibrationPlan plan;
    plan.basic = plan.pinch = true;
    plan.cueFifo[1] = QString::fromStdString(fifo);
    ScriptedCalibration calib(*ctl, plan);
    bool done = false, ok = false;
    QString why;
    QObject::connect(&calib, &ScriptedCalibration::finished, [&](bool good, const QString& message) {
        done = true;
        ok = good;
        why = message;
    });
    calib.start();
    ASSERT_TRUE(waitUntil([&] { return done; }, 150000)) << log.join('\n').toStdString();
    ASSERT_TRUE(ok) << why.toStdString() << "\n" << log.join('\n').toStdString();
    spinFor(1500);   // the rebuilt IK settles on the free motion
    const calibtest::JointError calibrating = measure(120);

    ctl->stopSession();
    ASSERT_TRUE(waitUntil([&] { return !ctl->isHandRunning(1) && !ctl->state().running; }, 20000));
    ASSERT_TRUE(startAndWait()) << log.join('\n').toStdString();
    spinFor(1000);
    const calibtest::JointError next = measure(120);

    std::printf("moving-joint RMS / worst (mm), finger bases RMS: seed %.2f / %.2f, %.2f; calibrating session "
                "%.2f / %.2f, %.2f; next session %.2f / %.2f, %.2f\n",
                seed.movingRmsMm, seed.movingWorstMm, seed.baseRmsMm, calibrating.movingRmsMm,
                calibrating.movingWorstMm, calibrating.baseRmsMm, next.movingRmsMm, next.movingWorstMm, next.baseRmsMm);
    ASSERT_GT(calibrating.frames, 60);
    ASSERT_GT(next.frames, 60);
    EXPECT_LT(calibrating.movingRmsMm, seed.movingRmsMm);
    // A profile that only works with the calibrating session's coils is off
    // by several millimetres in the next one.
    EXPECT_LT(next.movingRmsMm, 1.5);
    EXPECT_LT(next.movingRmsMm, 1.1 * calibrating.movingRmsMm + 0.2);
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();
    return runTestsInApp(argc, argv);
}
