// End to end: two simulated gloves whose hands are 10 % larger than the seed
// profile, a basic calibration of each hand driven through the application
// controller as the calibration tab drives it (the gloves perform each gesture
// the guide asks for), then a pinch calibration; the new profiles must hold
// the simulated hand's bone lengths and the solved fingertips must come closer
// to the coils than with the seed.
#include "AppController.h"
#include "CalibSimGloves.h"
#include "CalibrationText.h"
#include "HandFrameSnapshot.h"
#include "IsolatedFolders.h"
#include "TestApp.h"
#include "Wait.h"
#include "DataPaths.h"
#include "HandModel.h"
#include "ProfileStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace orv;
using namespace orv::testsupport;
using orv::calibtest::ScaledGloves;

namespace {

// Goes both to the gloves and into the expected lengths, so the two cannot drift apart.
constexpr double kScale = 1.10;
// Rate and tick belong together: a 5 s take lasts 5 * 0.6 = 3 s and brings 3 * 250 = 750 samples,
// within the capacity of 814 that the controller test expects for 5 s.
constexpr int kRateHz = 250;
constexpr int kTickMs = 600;   // a countdown second; 2 s takes hold 300 samples, 5 s takes 750
const QString kUser = QStringLiteral("tester");

struct Outcome {
    bool done = false;
    bool ok = false;
    QString message;
};

// Mean distance (mm) between the IK's fingertips and the coil targets over n
// status frames of the hand.
double tipErrorMm(AppController& ctl, int hand, int frames)
{
    double sum = 0;
    int count = 0;
    auto conn = QObject::connect(&ctl, &AppController::statusFrame, [&](const HandFrameSnapshot& s) {
        // Frames without fingertip diagnostics are dropped, so this measures nothing unless SetUp
        // has switched on the real coil position.
        if ((s.hand == 0 ? 0 : 1) != hand || !s.tipDiagValid)
            return;
        for (int f = 0; f < 5; ++f) {
            // A finger without a valid target adds nothing, so the wait counts distances, not
            // frames: 30 frames ask for 150 distances, which takes 38 frames when only four
            // fingers are valid.
            if (!s.tipTargetValid[f])
                continue;
            double d2 = 0;
            for (int i = 0; i < 3; ++i)
                d2 += std::pow(double(s.fkTipPos[f][i]) - double(s.targetTipPos[f][i]), 2);
            sum += std::sqrt(d2) * 1000.0;
            ++count;
        }
    });
    // A timeout is not an error here; the mean is then taken over what has arrived.
    waitUntil([&] { return count >= frames * 5; }, 20000);
    // The slot refers to local variables of this function, so it has to be gone before the return.
    QObject::disconnect(conn);
    return count ? sum / count : -1;
}

// SetUp brings both gloves to a running session, and calibrate then drives one hand at a time. The
// guide slot turns each step into a cue for calibHand, and the finish slot fills outcome, which
// calibrate waits for.
class CalibE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("calib_e2e"));
        ASSERT_TRUE(gloves.started());
        ctl = std::make_unique<AppController>();
        ctl->setCalibTickIntervalMs(kTickMs);
        QObject::connect(ctl.get(), &AppController::logMessage, [this](const QString& l) { log << l; });
        QObject::connect(ctl.get(), &AppController::calibGuideChanged,
                         [this](QString gesture, QString, QString, QString, QString status, bool active, bool) {
                             // The status text changes while the gesture stays the same, so a cue
                             // is written only when the wanted gesture differs from the last one.
                             // The repeated fists need two: "fist" during the preparation, then
                             // "repeated_fist" for the recording.
                             const std::string want = active ? ScaledGloves::gestureFor(gesture, status) : "free";
                             if (want != cued) {
                                 cued = want;
                                 gloves.cue(calibHand, want);
                             }
                         });
        QObject::connect(ctl.get(), &AppController::calibFinished,
                         [this](HandId, bool ok, QString message, bool) { outcome = {true, ok, message}; });
        ASSERT_TRUE(ctl->loginUser(kUser));
        ctl->setShowRealCoilPosition(true);   // fingertip diagnostics in the frames
        ctl->setHandTopology(1);
        ctl->setLeftPort(gloves.paths[0]);
        ctl->setRightPort(gloves.paths[1]);
        ctl->startSession();
        ASSERT_TRUE(waitUntil(
            [&] {
                // One copy of the state serves all its checks, so they describe the same moment.
                const AppState s = ctl->state();
                return s.handIdentified && s.hand == 2 && s.statusText == "运行中" && ctl->isHandRunning(0)
                       && ctl->isHandRunning(1);
            },
            30000))
            << log.join('\n').toStdString();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, and when the gloves did not start there is no
        // controller yet.
        if (ctl) {
            ctl->stopSession();
            ctl.reset();
        }
    }

    bool calibrate(int hand, bool pinch)
    {
        // All three are set before the start, since the guide may ask for a gesture straight away.
        // An old cued value could suppress the first cue to the other hand, and an old outcome
        // would end the wait at once.
        calibHand = hand;
        cued.clear();
        outcome = {};
        QString error;
        const bool started = pinch ? ctl->startPinchCalibration(hand, &error) : ctl->startBasicCalibration(hand, &error);
        // EXPECT with explicit returns, because a gtest ASSERT cannot be used in a function that
        // returns bool.
        EXPECT_TRUE(started) << error.toStdString();
        if (!started)
            return false;
        EXPECT_TRUE(waitUntil([&] { return outcome.done; }, 90000)) << log.join('\n').toStdString();
        EXPECT_TRUE(outcome.ok) << outcome.message.toStdString() << "\n" << log.join('\n').toStdString();
        return outcome.ok;
    }

    // Compares the profile's lengths with the simulated hand's; prints them.
    void expectSimulatedLengths(int hand, const char* what)
    {
        QString text, error;
        ASSERT_TRUE(loadProfileText(profilePath(handFromInt(hand), kUser), &text, &error)) << error.toStdString();
        BoneLengths bones;
        ASSERT_TRUE(parseBoneLengths(text, &bones, nullptr, &error)) << error.toStdString();
        const handmodel::HandGeometry seed = handmodel::defaultGeometry();
        std::printf("%s, %s hand: segment lengths mm (fitted / simulated, error %%)\n", what,
                    hand == 0 ? "left" : "right");
        for (int f = 0; f < 5; ++f) {
            double total = 0, truthTotal = 0;
            std::printf("  finger %d:", f);
            for (int s = 0; s < 3; ++s) {
                // The model holds metres: a seed segment of 0.040 becomes 40 * 1.10 = 44 mm, and
                // the fit may then be off by 2.64 mm.
                const double truth = seed.finger[f].length[s] * 1000.0 * kScale;
                const double got = bones.mm[f][s];
                total += got;
                truthTotal += truth;
                std::printf("  %.2f/%.2f (%+.2f)", got, truth, 100.0 * (got - truth) / truth);
                EXPECT_NEAR(got, truth, 0.06 * truth) << "finger " << f << " segment " << s;
            }
            std::printf("  total %+.2f%%\n", 100.0 * (total - truthTotal) / truthTotal);
            // Tighter than the segment check, so errors may shift length between neighbouring
            // segments but not add up: three segments each 5 % too long pass above and fail here.
            EXPECT_NEAR(total, truthTotal, 0.03 * truthTotal) << "finger " << f;
        }
    }

    // Constructed with the fixture, so ORV_EXTRA_PORTS is set before SetUp creates the controller.
    ScaledGloves gloves{kScale, kRateHz};
    std::unique_ptr<AppController> ctl;
    QStringList log;
    int calibHand = 0;
    std::string cued;
    Outcome outcome;
};

TEST_F(CalibE2e, largerHandsAreFoundByBasicThenPinchCalibration)
{
    // Has to be measured before the first calibration replaces the profile the hands start with.
    const double before[2] = {tipErrorMm(*ctl, 0, 30), tipErrorMm(*ctl, 1, 30)};
    for (int hand = 0; hand < 2; ++hand) {
        ASSERT_TRUE(calibrate(hand, false));
        expectSimulatedLengths(hand, "basic");
    }
    // Only hand 1 goes through the pinch steps, so hand 0 is judged below on its basic calibration
    // alone.
    ASSERT_TRUE(calibrate(1, true));
    expectSimulatedLengths(1, "pinch");
    EXPECT_TRUE(log.contains(QStringLiteral("手模型已按新参数刷新")));

    // Let the rebuilt IK and the free motion settle before measuring.
    cued.clear();
    // Cued directly for both hands, because the guide slot reaches only calibHand, which is now 1.
    gloves.cue(0, "free");
    gloves.cue(1, "free");
    const double after[2] = {tipErrorMm(*ctl, 0, 30), tipErrorMm(*ctl, 1, 30)};
    for (int hand = 0; hand < 2; ++hand) {
        std::printf("fingertip error, hand %d: %.2f mm before, %.2f mm after\n", hand, before[hand], after[hand]);
        EXPECT_GT(before[hand], 0);
        // Each hand is compared with its own earlier error, so no absolute accuracy is demanded.
        EXPECT_LT(after[hand], before[hand]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();
    return runTestsInApp(argc, argv);
}
