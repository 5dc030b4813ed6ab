// Start-up helpers and the scripted-run plan, in process: the numeric-library
// thread pinning decides about the re-launch from the environment, the plan
// reads the ORV_AUTO_* variables, the palette and the home-folder expansion.

#include "FileDialogs.h"
#include "ScriptedCalibration.h"
#include "ScriptedRun.h"
#include "StartUp.h"

#include "EnvGuard.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

using namespace orv;
using namespace orv::testsupport;

namespace {

// Tables feed plain functions here and compare what comes back, without starting the program as a
// child. Where the input is the environment, a test first creates an EnvGuard, then clears or sets
// variables, and only then calls pinNumericThreads() or ScriptedRun::readPlan(), so that order
// matters. The plan tests follow a scripted run from its variables to the plan, the calibration
// cues and the exit code. Tests that touch the palette or a file dialog call guiApp() first.
const char* const kPinVars[] = {"ORV_BLAS_PINNED", "ORV_SKIP_BLAS_PIN", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"};

} // namespace

// A true result goes together with ORV_BLAS_PINNED ending as "1", and a process that starts with
// "1" gets false. That pair keeps a re-launched program from launching itself again.
TEST(StartUpTest, pinning_decidesRelaunchAndFillsOnlyEmptyThreadVariables)
{
    struct Case {
        const char* pinned;
        const char* skip;
        const char* omp;
        bool relaunch;
        const char* ompAfter;       // nullptr: absent
        const char* blasAfter;
        const char* pinnedAfter;
    };
    // A thread count already chosen is respected: OMP_NUM_THREADS "8" stays "8" while the absent
    // OPENBLAS_NUM_THREADS becomes "1". A variable that is set but empty is filled like an absent
    // one. Only the integer 1 counts as pinned, so "2" still asks for a re-launch.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true, "1", "1", "1"},
        {nullptr, nullptr, "8", true, "8", "1", "1"},
        {nullptr, nullptr, "", true, "1", "1", "1"},
        {"1", nullptr, nullptr, false, nullptr, nullptr, "1"},
        {nullptr, "1", nullptr, false, nullptr, nullptr, nullptr},
        {"yes", nullptr, nullptr, true, "1", "1", "1"},   // not an integer counts as 0
        {"2", nullptr, nullptr, true, "1", "1", "1"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // The call writes to these variables itself, so without clearing them a value from the
        // calling shell or an earlier row could decide this one.
        for (const char* v : kPinVars)
            env.unset(v);
        if (c.pinned)
            env.set("ORV_BLAS_PINNED", c.pinned);
        if (c.skip)
            env.set("ORV_SKIP_BLAS_PIN", c.skip);
        if (c.omp)
            env.set("OMP_NUM_THREADS", c.omp);
        // GoogleTest prints a null pointer streamed into a message as (null), so the unset columns
        // need no check here.
        EXPECT_EQ(pinNumericThreads(), c.relaunch) << c.pinned << "/" << c.skip << "/" << c.omp;
        // qgetenv() gives an empty array both for an absent and for an empty variable, so absence
        // is asked separately.
        auto check = [](const char* name, const char* want) {
            if (want)
                EXPECT_EQ(qgetenv(name), QByteArray(want)) << name;
            else
                EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
        };
        check("OMP_NUM_THREADS", c.ompAfter);
        check("OPENBLAS_NUM_THREADS", c.blasAfter);
        // A null pinnedAfter means the variable keeps its starting value; in the skip row that is
        // null too, so it must still be absent.
        check("ORV_BLAS_PINNED", c.pinnedAfter ? c.pinnedAfter : c.pinned);
    }
}

TEST(StartUpTest, darkPalette_toolTipTextWhiteAndBrightTextRed_inEveryGroup)
{
    guiApp();
    const QPalette p = darkPalette();
    // QPalette keeps its colours per group, so one set for Active alone would be missed in
    // disabled or inactive widgets.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(p.color(group, QPalette::ToolTipText), QColor(255, 255, 255));
        EXPECT_EQ(p.color(group, QPalette::BrightText), QColor(255, 0, 0));
        EXPECT_EQ(p.color(group, QPalette::Window), QColor(26, 26, 26));
        EXPECT_EQ(p.color(group, QPalette::Highlight), QColor(0, 196, 179));
        EXPECT_EQ(p.color(group, QPalette::PlaceholderText), QColor(102, 102, 102));
        // The colour alone would not prove this, because a brush without a pattern still has a
        // colour but paints nothing.
        EXPECT_EQ(p.brush(group, QPalette::Base).style(), Qt::SolidPattern);
    }
}

TEST(FileDialogsTest, expandHomePath_replacesOnlyALeadingTilde)
{
    const QString home = QDir::homePath();
    struct Case {
        QString in, out;
    };
    // The tilde is replaced as plain text and the result cleaned: with a home of /home/u, "~data"
    // gives /home/udata, and "~/a//b/../c" gives /home/u/a/c. A tilde further in stays, and an
    // empty path stays empty instead of becoming the home folder.
    const Case cases[] = {
        {QStringLiteral("~/data"), QDir::cleanPath(home + QStringLiteral("/data"))},
        {QStringLiteral("~"), QDir::cleanPath(home)},
        {QStringLiteral("~data"), QDir::cleanPath(home + QStringLiteral("data"))},
        {QStringLiteral("~/a//b/../c"), QDir::cleanPath(home + QStringLiteral("/a/c"))},
        {QStringLiteral("/tmp/~x"), QStringLiteral("/tmp/~x")},
        {QStringLiteral("rel/path"), QStringLiteral("rel/path")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandHomePath(c.in), c.out) << c.in.toStdString();
}

// A modal dialog would block the test run, so the empty result must come back without one being
// opened.
TEST(FileDialogsTest, withoutParent_returnsEmptyAtOnce)
{
    guiApp();
    EXPECT_TRUE(pickDirectory(nullptr, QStringLiteral("t"), QStringLiteral("~")).isEmpty());
    EXPECT_TRUE(runFileDialog(nullptr, QFileDialog::ExistingFile, QStringLiteral("t"), QString(), QStringLiteral("*.csv"))
                    .isEmpty());
}

TEST(ScriptedRunPlanTest, environment_givesPortsTopologyAndClampedSeconds)
{
    struct Case {
        const char* left;
        const char* right;
        const char* com;
        const char* seconds;   // nullptr: unset
        bool active;
        int topology;
        const char* port1;
        const char* port2;
        int wantSeconds;
    };
    // Left and right together win over the single port and give topology 1. Otherwise the run has
    // one port, always in port1: ORV_AUTO_COM is taken before a lone left glove, and a lone right
    // glove lands there too. Seconds alone do not activate a plan. Unset seconds give 12, but
    // unreadable text gives 0.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "5", false, 0, "", "", 12},
        {nullptr, "/dev/r", nullptr, nullptr, true, 0, "/dev/r", "", 12},
        {"/dev/l", nullptr, "/dev/c", nullptr, true, 0, "/dev/c", "", 12},
        {"/dev/l", "/dev/r", "/dev/c", "3", true, 1, "/dev/l", "/dev/r", 3},
        {nullptr, nullptr, "COM3", "0", true, 0, "COM3", "", 0},
        {nullptr, nullptr, "COM3", "abc", true, 0, "COM3", "", 0},
        // A negative or overflowing time must still end the run.
        {nullptr, nullptr, "COM3", "-5", true, 0, "COM3", "", 0},
        {nullptr, nullptr, "COM3", "99999999999", true, 0, "COM3", "", ScriptedRun::kMaxSeconds},
        {nullptr, nullptr, "COM3", "3000000", true, 0, "COM3", "", ScriptedRun::kMaxSeconds},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        for (const char* v : {"ORV_AUTO_LEFT", "ORV_AUTO_RIGHT", "ORV_AUTO_COM", "ORV_AUTO_SECONDS", "ORV_AUTO_RECORD",
                              "ORV_AUTO_STORAGE", "ORV_AUTO_USER", "ORV_AUTO_STAY"})
            env.unset(v);
        if (c.left)
            env.set("ORV_AUTO_LEFT", c.left);
        if (c.right)
            env.set("ORV_AUTO_RIGHT", c.right);
        if (c.com)
            env.set("ORV_AUTO_COM", c.com);
        if (c.seconds)
            env.set("ORV_AUTO_SECONDS", c.seconds);
        const AutoRunPlan plan = ScriptedRun::readPlan();
        EXPECT_EQ(plan.active, c.active);
        // An inactive plan is not compared further, so the remaining columns of the first row have
        // no effect.
        if (!plan.active)
            continue;
        EXPECT_EQ(plan.topology, c.topology);
        EXPECT_EQ(plan.leftPort, QString::fromLatin1(c.port1));
        EXPECT_EQ(plan.rightPort, QString::fromLatin1(c.port2));
        EXPECT_EQ(plan.seconds, c.wantSeconds) << (c.seconds ? c.seconds : "unset");
        // The stop time in milliseconds must fit a 32-bit int: 3000000 seconds would be 3000000000
        // ms, above 2147483647. The product is widened first so that this check cannot overflow
        // itself.
        EXPECT_LE(static_cast<long long>(plan.seconds) * 1000 + ScriptedRun::kStartDelayMs, INT32_MAX);
        EXPECT_EQ(plan.user, QStringLiteral("auto"));
        EXPECT_FALSE(plan.record);
        EXPECT_FALSE(plan.stay);
    }
}

TEST(ScriptedRunPlanTest, userRecordAndStorage_areTakenAsGiven)
{
    EnvGuard env;
    env.set("ORV_AUTO_COM", "/dev/x");
    // Recording is switched on by 2 as well, not just by 1.
    env.set("ORV_AUTO_RECORD", "2");
    env.set("ORV_AUTO_STORAGE", "/tmp/rec");
    env.set("ORV_AUTO_USER", "tester");
    env.set("ORV_AUTO_STAY", "1");
    const AutoRunPlan plan = ScriptedRun::readPlan();
    EXPECT_TRUE(plan.stay);   // a window someone watches: no stop timer
    EXPECT_TRUE(plan.record);
    EXPECT_EQ(plan.storage, QStringLiteral("/tmp/rec"));
    EXPECT_EQ(plan.user, QStringLiteral("tester"));
}

// A failed session outranks everything, then come a failed calibration, a failed recording and a
// lost glove. With all three lesser faults in a good session, the calibration code is returned.
TEST(ScriptedRunPlanTest, exitCode_worstFaultWins_table)
{
    const struct {
        bool sessionOk, gloveLost, recordingFailed, calibFailed;
        int code;
    } cases[] = {
        {true, false, false, false, 0},
        {true, true, false, false, ScriptedRun::kExitGloveLost},
        {true, false, true, false, ScriptedRun::kExitRecordingFailed},
        {true, true, true, false, ScriptedRun::kExitRecordingFailed},
        {false, true, true, false, ScriptedRun::kExitSessionFailed},
        {false, false, false, false, ScriptedRun::kExitSessionFailed},
        {true, true, true, true, ScriptedRun::kExitCalibFailed},
        {false, false, false, true, ScriptedRun::kExitSessionFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptedRun::exitCode(c.sessionOk, c.gloveLost, c.recordingFailed, c.calibFailed), c.code)
            << c.sessionOk << c.gloveLost << c.recordingFailed << c.calibFailed;
}

TEST(ScriptedRunPlanTest, calibration_kindsAndCueFifosFromTheEnvironment)
{
    // Kinds are separated by commas, and case and surrounding spaces do not matter. Empty text is
    // valid and asks for nothing, but a lone comma is an error. Parsing is all or nothing:
    // "basic,fist" leaves basic off although it came first.
    const struct {
        const char* text;
        bool ok, basic, pinch;
    } cases[] = {
        {"", true, false, false},
        {"basic", true, true, false},
        {" Basic , pinch ", true, true, true},
        {"pinch", true, false, true},
        {"basic,fist", false, false, false},
        {",", false, false, false},
    };
    for (const auto& c : cases) {
        ScriptedCalibrationPlan plan;
        QString error;
        EXPECT_EQ(ScriptedCalibration::parseKinds(QString::fromLatin1(c.text), &plan, &error), c.ok) << c.text;
        EXPECT_EQ(plan.basic, c.basic) << c.text;
        EXPECT_EQ(plan.pinch, c.pinch) << c.text;
        EXPECT_EQ(error.isEmpty(), c.ok) << c.text;
    }

    EnvGuard env;
    env.set("ORV_AUTO_COM", "/dev/x");
    env.set("ORV_AUTO_CALIB", "basic,pinch");
    env.set("ORV_AUTO_CUE_RIGHT", "/tmp/cue-right");
    // The right hand's cue path goes to index 1, and index 0 stays empty.
    AutoRunPlan plan = ScriptedRun::readPlan();
    EXPECT_TRUE(plan.calib.basic && plan.calib.pinch);
    EXPECT_TRUE(plan.calib.cueFifo[0].isEmpty());
    EXPECT_EQ(plan.calib.cueFifo[1], QStringLiteral("/tmp/cue-right"));
    EXPECT_TRUE(plan.calibError.isEmpty());
    env.set("ORV_AUTO_CALIB", "all");
    // The plan is read anew on each call. An unknown kind leaves calibration inactive and is named
    // in calibError, so the caller can tell it from a run that asked for none.
    plan = ScriptedRun::readPlan();
    EXPECT_FALSE(plan.calib.active());
    EXPECT_TRUE(plan.calibError.contains(QStringLiteral("all")));
}

TEST(ScriptedRunPlanTest, calibrationCues_followTheGuideAsAPersonWould)
{
    // The cue depends on the phase in the status text as well as on the step. While repeated_fist
    // is being prepared the cue is fist_static, and once collecting starts it is repeated_fist.
    // When the guide is no longer active the cue is "free", whatever the step.
    const struct {
        const char* step;
        const char* status;
        bool active;
        const char* cue;
    } cases[] = {
        {"open_static", "准备：平放静止 — 3 秒后开始", true, "open_static"},
        {"repeated_fist", "准备：重复握拳 — 还剩 2 秒", true, "fist_static"},   // the fist is held
        {"repeated_fist", "采集中：重复握拳 — 还剩 4 秒", true, "repeated_fist"},
        {"pinch_thumb_ring", "采集中：无名指对指 — 还剩 1 秒", true, "pinch_thumb_ring"},
        {"thumb_motion", "标定完成，参数已更新", false, "free"},
    };
    // The status holds Chinese text and must be decoded as UTF-8, or the phase words would not
    // match.
    for (const auto& c : cases)
        EXPECT_EQ(ScriptedCalibration::cueFor(QString::fromUtf8(c.step), QString::fromUtf8(c.status), c.active),
                  QString::fromLatin1(c.cue))
            << c.step << " " << c.status;
}
