// The calibration guide dialog with the pictures the build draws (every one
// opens; a missing one says so), its status tones and countdowns and the split
// of an instruction; the calibration tab's line colours, and a failed
// calibration that leaves the guide hidden while "显示引导" is off.
#include "AppController.h"
#include "CalibGuideDialog.h"
#include "CalibrationTab.h"
#include "IsolatedFolders.h"
#include "TestApp.h"
#include "Wait.h"
#include "DataPaths.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMovie>
#include <QPlainTextEdit>
#include <QTextBlock>

using namespace orv;
using namespace orv::testsupport;

namespace {

// ORV_BIN_DIR must be set in the environment of the run: an unset variable reads as an empty
// string and the path would then start at the file system root.
QString guideFolder() { return qEnvironmentVariable("ORV_BIN_DIR") + QStringLiteral("/assets/factory/calib_guide"); }

// One dialog takes all the files in turn, so each step also checks that the new path replaces what
// the last one left, such as a GIF's movie when a JPG follows it.
TEST(CalibGuideDialog, everyGuidePictureOpensAndAMissingOneSaysSo)
{
    const char* const files[] = {"open_static.png",       "fist_static.png",        "repeated_fist.gif",
                                 "thumb_motion.gif",      "pinch_thumb_index.jpg",  "pinch_thumb_middle.png",
                                 "pinch_thumb_ring.png",  "pinch_thumb_pinky.png"};
    CalibGuideDialog dialog;
    // A dialog that was never given a path shows the same text as one whose file is absent.
    EXPECT_EQ(dialog.mediaText(), "缺少示意资源");
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const QString path = guideFolder() + QLatin1Char('/') + QLatin1String(f);
        dialog.setMediaPath(path);
        EXPECT_TRUE(dialog.mediaText().isEmpty());
        // The extension decides which kind is expected, and exactly one of the two flags may be
        // set for each file.
        const bool animated = QString::fromLatin1(f).endsWith(QStringLiteral(".gif"));
        EXPECT_EQ(dialog.hasMovie(), animated);
        EXPECT_EQ(dialog.hasPicture(), !animated);
        if (animated) {
            EXPECT_GT(dialog.movie()->frameCount(), 1);
        }
    }
    // The file before this one was a still picture, so a stale picture would show up in
    // hasPicture() below.
    dialog.setMediaPath(guideFolder() + QStringLiteral("/absent.png"));
    EXPECT_EQ(dialog.mediaText(), "缺少示意资源");
    EXPECT_FALSE(dialog.hasPicture());
}

TEST(CalibGuideDialog, statusLinesSetTheCountdownAndTheInstructionSplitsAtTheDontPart)
{
    CalibGuideDialog dialog;
    struct Case {
        const char* line;
        bool interrupted;
        const char* countdown;
    };
    // A number of seconds is shown as the bare number, saving and computing as an ellipsis, and an
    // interruption as 中断. The trailing "…" is not what decides: "开始计算…" gives the ellipsis while
    // "等待…采集完成…" ends the same way and gives an empty countdown.
    const Case cases[] = {
        {"准备：平放静止 — 3 秒后开始", false, "3"}, {"准备：平放静止 — 还剩 2 秒", false, "2"},
        {"采集中：重复握拳 — 还剩 4 秒", false, "4"}, {"正在保存：握拳静止…", false, "…"},
        {"四段对指采集完成，开始计算…", false, "…"},  {"等待平放、握拳采集完成…", false, ""},
        {"标定中断：采集数据过多溢出。", true, "中断"},
    };
    for (const Case& c : cases) {
        dialog.setStatusLine(QString::fromUtf8(c.line), c.interrupted);
        EXPECT_EQ(dialog.countdownText(), QString::fromUtf8(c.countdown)) << c.line;
    }
    // The first sentence itself contains 不要 ("不要压紧指腹"), so a split at the bare word would cut it
    // short. The second part starts only at the line that opens with "不要：".
    dialog.setGuide(QStringLiteral("第 1 / 4 步　食指对指"),
                    QStringLiteral("要做：拇指与食指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。\n不要：用指腹捏死。"),
                    QString(), QString(), false);
    EXPECT_EQ(dialog.doText(), "要做：拇指与食指指尖轻轻碰上，不要压紧指腹。碰上后保持不动。");
    EXPECT_EQ(dialog.dontText(), "不要：用指腹捏死。");
    EXPECT_TRUE(dialog.dontVisible());
    // The call before filled the second part, so this also checks that an instruction without one
    // hides it again.
    dialog.setGuide(QStringLiteral("t"), QStringLiteral("要做：只有这一句"), QString(), QString(), false);
    EXPECT_FALSE(dialog.dontVisible());

    // Hiding from code must not count as a dismissal, while closing the window does: the count
    // stays 0 after hideGuide() and becomes 1 after close().
    int dismissed = 0;
    QObject::connect(&dialog, &CalibGuideDialog::dismissedByUser, [&] { ++dismissed; });
    dialog.showGuide(true);
    dialog.hideGuide();
    EXPECT_EQ(dismissed, 0);
    dialog.showGuide(true);
    dialog.close();
    EXPECT_EQ(dismissed, 1);
}

TEST(CalibrationTab, linesAreColouredByTheFirstMatchingRule)
{
    struct Case {
        const char* line;
        CalibLineLevel level;
    };
    // The order of the rules matters for "开始采集失败": it begins like a capture line but must come out
    // as Failure, so the failure rule has to win. "已开始右手基础标定" also contains 开始 and still stays
    // Neutral.
    const Case cases[] = {
        {"开始采集：平放静止（共 2 秒）", CalibLineLevel::Capture}, {"开始采集失败", CalibLineLevel::Failure},
        {"已完成：平放静止", CalibLineLevel::Success},           {"准备：握拳静止 — 3 秒后开始", CalibLineLevel::Prepare},
        {"正在计算四指长度…", CalibLineLevel::Busy},            {"已开始右手基础标定", CalibLineLevel::Neutral},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyCalibLine(QString::fromUtf8(c.line)), c.level) << c.line;
}

TEST(CalibrationTab, aFailedCalibrationKeepsTheGuideHiddenWhileShowGuideIsOff)
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("calib_tab"));
    AppController ctl;
    ASSERT_TRUE(ctl.loginUser(QStringLiteral("tester")));
    // The tab works on a plain pointer to the controller, so it is declared after it and destroyed
    // before it.
    CalibrationTab tab(&ctl);
    tab.showGuideBox()->setChecked(false);
    // A start on a hand that does not stream fails after it began.
    QString error;
    EXPECT_FALSE(ctl.startBasicCalibration(1, &error));
    // The false return alone does not show that the tab has heard of the failure, so the test
    // waits for its status text before it looks at the guide.
    ASSERT_TRUE(waitUntil([&] { return tab.statusText() == "标定失败"; }, 5000));
    // No dialog at all is as good as a hidden one.
    EXPECT_TRUE(!tab.guideDialog() || !tab.guideDialog()->isVisible());

    // With the guide on, the same failure shows it with the reason.
    tab.showGuideBox()->setChecked(true);
    EXPECT_FALSE(ctl.startBasicCalibration(1, &error));
    // The status text still reads 标定失败 from the first run and waiting for it would succeed at
    // once, so the guide's visibility is awaited instead.
    ASSERT_TRUE(waitUntil([&] { return tab.guideDialog() && tab.guideDialog()->isVisible(); }, 5000));
    EXPECT_EQ(tab.guideDialog()->countdownText(), "中断");
}

// The session controller reports a failure or a cancel as a status line and
// then as the finish message: the log holds it once.
TEST(CalibrationTab, aFailureOrACancel_appearsOnceInTheLog)
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("calib_tab_once"));
    AppController ctl;
    ASSERT_TRUE(ctl.loginUser(QStringLiteral("tester")));
    CalibrationTab tab(&ctl);
    tab.showGuideBox()->setChecked(false);
    // Compares whole lines, so a longer line that merely contains the text is not counted.
    const auto count = [&tab](const QString& line) {
        return int(tab.log()->toPlainText().split(QLatin1Char('\n')).count(line));
    };
    QString error;
    EXPECT_FALSE(ctl.startBasicCalibration(1, &error));   // the hand does not stream: fails after it began
    ASSERT_TRUE(waitUntil([&] { return tab.statusText() == "标定失败"; }, 5000));
    // The wording of the failure is taken from the log itself, so the test does not depend on it.
    // It must not be empty, or blank lines would be counted.
    const QString failure = tab.log()->document()->lastBlock().text();
    ASSERT_FALSE(failure.isEmpty());
    EXPECT_EQ(count(failure), 1) << qPrintable(tab.log()->toPlainText());

    const QString cancelled = QStringLiteral("已取消");
    // The two signals are emitted by hand in the controller's order, status first and finish
    // second, with the same text in both.
    emit ctl.calibRecordStatus(cancelled);
    emit ctl.calibFinished(Left, false, cancelled, true);
    EXPECT_EQ(count(cancelled), 1) << qPrintable(tab.log()->toPlainText());
    EXPECT_EQ(tab.statusText(), cancelled);
    // A later calibration's same outcome is a new line.
    emit ctl.calibRecordStatus(QStringLiteral("已开始左手基础标定"));
    emit ctl.calibRecordStatus(cancelled);
    emit ctl.calibFinished(Left, false, cancelled, true);
    // The text has now been sent four times, in two pairs, and each pair leaves one line. The
    // start line between them is what lets the second pair be logged again.
    EXPECT_EQ(count(cancelled), 2) << qPrintable(tab.log()->toPlainText());
}

} // namespace

int main(int argc, char** argv)
{
    // Called for its effect, ahead of the application object and the tests, so that nothing reads
    // settings or data folders before they are redirected.
    IsolatedFolders::forProcess();
    guiApp();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
