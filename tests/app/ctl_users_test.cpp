// Drives a real AppController without gloves through its user operations: login,
// logout and deletion, bone-length apply and restore, the debounced heading-trim
// save and when a pending save is written. Settings and the data root live in a
// temporary folder.
#include "AppController.h"
#include "CalibrationText.h"
#include "ControllerRig.h"
#include "DataPaths.h"
#include "ProfileStore.h"

#include "IsolatedFolders.h"
#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Each test gets its own user names: the data root is shared by the process.
QString uniqueUser(const char* base)
{
    static int n = 0;
    return QStringLiteral("%1_%2").arg(QLatin1String(base)).arg(++n);
}

// The trim stored in the user's profile of a hand, NaN when there is no file.
double storedTrim(const QString& user, int hand)
{
    QString text;
    double trim = std::numeric_limits<double>::quiet_NaN();
    if (!loadProfileText(profilePath(handFromInt(hand), user), &text))
        return trim;
    if (!readHeadingTrimDeg(text, &trim))
        return std::numeric_limits<double>::quiet_NaN();
    return trim;
}

BoneLengths storedLengths(const QString& user, int hand)
{
    QString text;
    BoneLengths out;
    AlongBoneMinimums minimums;
    EXPECT_TRUE(loadProfileText(profilePath(handFromInt(hand), user), &text));
    EXPECT_TRUE(parseBoneLengths(text, &out, &minimums));
    return out;
}

BoneLengths defaultLengths(int hand)
{
    QString seed;
    BoneLengths out;
    AlongBoneMinimums minimums;
    EXPECT_TRUE(loadDefaultCalibToml(handFromInt(hand), &seed));
    EXPECT_TRUE(parseBoneLengths(seed, &out, &minimums));
    return out;
}

bool sameLengths(const BoneLengths& a, const BoneLengths& b)
{
    for (int f = 0; f < kCalibFingerCount; ++f) {
        for (int s = 0; s < kCalibSegmentCount; ++s) {
            // The profile keeps three decimals.
            if (std::abs(a.mm[f][s] - b.mm[f][s]) > 5e-4)
                return false;
        }
    }
    return true;
}

// --- users ------------------------------------------------------------------

TEST(Users, loginRemembersTheNameAndBadNamesChangeNothing)
{
    Rig rig(QStringLiteral("login"));
    QString error;
    EXPECT_FALSE(rig.ctl->loginUser(QStringLiteral("bad name!"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(rig.ctl->currentUser().isEmpty());
    EXPECT_TRUE(rig.ctl->lastUserName().isEmpty());
    EXPECT_EQ(rig.states, 0);

    const QString user = uniqueUser("anna");
    ASSERT_TRUE(rig.ctl->loginUser(user, &error)) << error.toStdString();
    EXPECT_EQ(rig.ctl->currentUser(), user);
    EXPECT_EQ(rig.ctl->lastUserName(), user);
    EXPECT_EQ(rig.states, 1);
    EXPECT_TRUE(QFileInfo(userDirPath(user)).isDir());

    rig.ctl->logoutUser();
    EXPECT_TRUE(rig.ctl->currentUser().isEmpty());
    EXPECT_EQ(rig.ctl->lastUserName(), user);   // remembered for the next start
    EXPECT_EQ(rig.states, 2);
}

TEST(Users, deletionRulesAndTheRememberedName)
{
    Rig rig(QStringLiteral("delete"));
    const QString kept = uniqueUser("kept");
    const QString gone = uniqueUser("gone");
    ASSERT_TRUE(rig.ctl->loginUser(kept));
    ASSERT_TRUE(rig.ctl->loginUser(gone));   // a second login replaces the user

    QString error;
    EXPECT_FALSE(rig.ctl->deleteUser(kept, &error));   // also for another user's name
    EXPECT_EQ(error, "请先退出登录");
    EXPECT_TRUE(QFileInfo(userDirPath(kept)).isDir());

    rig.ctl->logoutUser();
    ASSERT_TRUE(rig.ctl->deleteUser(kept, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(userDirPath(kept)));
    EXPECT_EQ(rig.ctl->lastUserName(), gone);   // another user: the key stays

    ASSERT_TRUE(rig.ctl->deleteUser(gone, &error)) << error.toStdString();
    EXPECT_TRUE(rig.ctl->lastUserName().isEmpty());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("user/last_name")));
}

// --- bone lengths ---------------------------------------------------------------

TEST(BoneLengthsApply, refusalsTable)
{
    struct Case {
        const char* name;
        std::function<void(Rig&, const QString& user)> setup;
        const char* error;     // exact, or nullptr for "any non-empty"
        const char* logPrefix; // a log line starting with this, or nullptr
    };
    const Case cases[] = {
        {"noUser", [](Rig&, const QString&) {}, "请先登录用户", nullptr},
        {"brokenProfileHasNoBaseline",
         [](Rig& rig, const QString& user) {
             QDir().mkpath(userDirPath(user));
             ASSERT_TRUE(saveProfileText(profilePath(Left, user), QStringLiteral("not a calibration\n")));
             ASSERT_TRUE(rig.ctl->loginUser(user));
             EXPECT_TRUE(rig.loggedStartingWith(QStringLiteral("[骨长] 启动基准加载失败 (左): ")));
             BoneLengths out;
             EXPECT_FALSE(rig.ctl->baselineBoneLengths(0, &out));
             EXPECT_TRUE(rig.ctl->baselineBoneLengths(1, &out));
         },
         "启动时未加载到骨长基准，无法应用", nullptr},
        {"distalBelowMinimum",
         [](Rig& rig, const QString& user) {
             ASSERT_TRUE(rig.ctl->loginUser(user));
             BoneLengths edited = rig.ctl->editedBoneLengths(0);
             edited.mm[1][2] = 0.5;
             rig.ctl->setEditedBoneLengths(0, edited);
         },
         nullptr, "[骨长] 应用已拦截: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(QString::fromLatin1(c.name));
        const QString user = uniqueUser(c.name);
        c.setup(rig, user);
        const bool hadProfile = QFileInfo::exists(profilePath(Left, user));
        QString before;
        if (hadProfile)
            loadProfileText(profilePath(Left, user), &before);
        BoneLengths baselineBefore;
        const bool hadBaseline = rig.ctl->baselineBoneLengths(0, &baselineBefore);

        QString error;
        EXPECT_FALSE(rig.ctl->applyBoneLengths(0, &error));
        if (c.error) {
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
        if (c.logPrefix) {
            EXPECT_TRUE(rig.loggedStartingWith(QString::fromUtf8(c.logPrefix))) << rig.logs.join(" | ").toStdString();
        }

        // Nothing written, nothing taken over.
        EXPECT_EQ(QFileInfo::exists(profilePath(Left, user)), hadProfile);
        if (hadProfile) {
            QString after;
            loadProfileText(profilePath(Left, user), &after);
            EXPECT_EQ(after, before);
        }
        BoneLengths baselineAfter;
        EXPECT_EQ(rig.ctl->baselineBoneLengths(0, &baselineAfter), hadBaseline);
        if (hadBaseline) {
            EXPECT_TRUE(sameLengths(baselineAfter, baselineBefore));
        }
    }
}

TEST(BoneLengthsApply, withoutWorkerWritesProfileAndTakesTheBaseline)
{
    Rig rig(QStringLiteral("apply"));
    const QString user = uniqueUser("apply");
    ASSERT_TRUE(rig.ctl->loginUser(user));
    EXPECT_FALSE(QFileInfo::exists(profilePath(Right, user)));

    BoneLengths edited = rig.ctl->editedBoneLengths(1);
    edited.mm[2][0] += 1.25;   // middle finger, first segment
    rig.ctl->setEditedBoneLengths(1, edited);
    rig.ctl->setHeadingTrimDeg(1, 4.5);

    QString error;
    ASSERT_TRUE(rig.ctl->applyBoneLengths(1, &error)) << error.toStdString();
    const QString path = profilePath(Right, user);
    EXPECT_TRUE(rig.logged(QStringLiteral("[骨长] 已写入 %1").arg(path)));
    EXPECT_TRUE(rig.logged(QStringLiteral("[骨长] 该手未在跑，下次开流时会用新档案")));
    EXPECT_TRUE(sameLengths(storedLengths(user, 1), edited));
    EXPECT_DOUBLE_EQ(storedTrim(user, 1), 4.5);   // the trim went into the same write
    BoneLengths baseline;
    ASSERT_TRUE(rig.ctl->baselineBoneLengths(1, &baseline));
    EXPECT_TRUE(sameLengths(baseline, edited));
    EXPECT_FALSE(rig.ctl->baselineBoneLengths(1, nullptr));
    EXPECT_FALSE(QFileInfo::exists(profilePath(Left, user)));   // the other hand untouched

    // A later login reads the lengths back from the profile.
    rig.ctl->logoutUser();
    ASSERT_TRUE(rig.ctl->loginUser(user));
    EXPECT_TRUE(sameLengths(rig.ctl->editedBoneLengths(1), edited));
    EXPECT_DOUBLE_EQ(rig.ctl->headingTrimDeg(1), 4.5);
}

// The apply takes the pending trim save into its own write; when that write
// does not happen the save is still owed.
TEST(BoneLengthsApply, failedWriteKeepsThePendingTrimSave)
{
    Rig rig(QStringLiteral("applyfail"));
    const QString user = uniqueUser("applyfail");
    ASSERT_TRUE(rig.ctl->loginUser(user));   // baseline from the default text
    // A profile that lost its bone-length sections since the login.
    ASSERT_TRUE(saveProfileText(profilePath(Left, user),
                                QStringLiteral("[base_calibration]\nheading_trim_deg = 0.000\n")));
    rig.ctl->setHeadingTrimDeg(0, 5.0);
    QString error;
    EXPECT_FALSE(rig.ctl->applyBoneLengths(0, &error));
    EXPECT_TRUE(rig.loggedStartingWith(QStringLiteral("[骨长] 写标定档案失败: "))) << rig.logs.join(" | ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedTrim(user, 0) == 5.0; }, kHangGuardMs));
}

TEST(BoneLengthsRestore, factoryLengthsBackTrimKept)
{
    Rig rig(QStringLiteral("restore"));
    QString error;
    EXPECT_FALSE(rig.ctl->restoreDefaultCalibration(0, &error));
    EXPECT_EQ(error, "请先登录用户");

    const QString user = uniqueUser("restore");
    ASSERT_TRUE(rig.ctl->loginUser(user));
    // No profile yet: the seed itself becomes the profile.
    ASSERT_TRUE(rig.ctl->restoreDefaultCalibration(0, &error)) << error.toStdString();
    EXPECT_TRUE(sameLengths(storedLengths(user, 0), defaultLengths(0)));

    BoneLengths edited = rig.ctl->editedBoneLengths(0);
    edited.mm[0][1] += 2.0;
    rig.ctl->setEditedBoneLengths(0, edited);
    rig.ctl->setHeadingTrimDeg(0, -3.0);
    ASSERT_TRUE(rig.ctl->applyBoneLengths(0, &error)) << error.toStdString();
    ASSERT_FALSE(sameLengths(storedLengths(user, 0), defaultLengths(0)));

    ASSERT_TRUE(rig.ctl->restoreDefaultCalibration(0, &error)) << error.toStdString();
    EXPECT_TRUE(rig.logged(QStringLiteral("[标定] 已恢复默认骨长和线圈 %1").arg(profilePath(Left, user))));
    EXPECT_TRUE(sameLengths(storedLengths(user, 0), defaultLengths(0)));
    EXPECT_DOUBLE_EQ(storedTrim(user, 0), -3.0);
    EXPECT_DOUBLE_EQ(rig.ctl->headingTrimDeg(0), -3.0);
    BoneLengths baseline;
    ASSERT_TRUE(rig.ctl->baselineBoneLengths(0, &baseline));
    EXPECT_TRUE(sameLengths(baseline, defaultLengths(0)));
    EXPECT_TRUE(sameLengths(rig.ctl->editedBoneLengths(0), defaultLengths(0)));
}

// --- heading trim -----------------------------------------------------------------

TEST(HeadingTrim, valuesGoThroughTheTrimRuleWithoutAStateSignal)
{
    // The rule itself (range, non-finite values) is tested where it lives.
    Rig rig(QStringLiteral("trimclamp"));
    rig.ctl->setHeadingTrimDeg(0, -20.0);
    EXPECT_DOUBLE_EQ(rig.ctl->headingTrimDeg(0), -15.0);
    rig.ctl->setHeadingTrimDeg(0, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(rig.ctl->headingTrimDeg(0), 0.0);
    EXPECT_EQ(rig.states, 0);   // no state signal for a trim
}

TEST(HeadingTrim, savedOnceAfterTheQuietTime)
{
    Rig rig(QStringLiteral("trimdebounce"));
    const QString user = uniqueUser("trim");
    ASSERT_TRUE(rig.ctl->loginUser(user));
    rig.ctl->setHeadingTrimDeg(1, 2.0);
    rig.ctl->setHeadingTrimDeg(1, 3.0);
    rig.ctl->setHeadingTrimDeg(1, 6.0);
    // Debounced: nothing is written while the calls come in.
    EXPECT_TRUE(std::isnan(storedTrim(user, 1)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedTrim(user, 1) == 6.0; }, kHangGuardMs));
    EXPECT_TRUE(std::isnan(storedTrim(user, 0)));
}

TEST(HeadingTrim, loggedOutSaveFailsWithTheLoginText)
{
    Rig rig(QStringLiteral("trimloggedout"));
    rig.ctl->setHeadingTrimDeg(0, 1.0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rig.logged(QStringLiteral("[朝向] 写入用户档案失败：请先登录用户")); }, kHangGuardMs));
    QString error;
    EXPECT_FALSE(rig.ctl->saveHeadingTrim(0, &error));
    EXPECT_EQ(error, "请先登录用户");
}

// A pending save is the user's last word: it is written, not dropped, when
// the user goes away, when the program ends and when a calibration starts.
TEST(HeadingTrim, pendingSaveIsWrittenBeforeItCouldBeLost)
{
    struct Case {
        const char* name;
        int hand;
        std::function<void(Rig&, const QString& user)> act;
    };
    const Case cases[] = {
        {"logout", 0, [](Rig& rig, const QString&) { rig.ctl->logoutUser(); }},
        {"otherLogin", 1, [](Rig& rig, const QString&) { ASSERT_TRUE(rig.ctl->loginUser(uniqueUser("next"))); }},
        {"exit", 0, [](Rig& rig, const QString&) { rig.ctl.reset(); }},
        {"basicCalibration", 1,
         [](Rig& rig, const QString&) {
             QString error;
             EXPECT_FALSE(rig.ctl->startBasicCalibration(1, &error));   // no glove streams
         }},
        {"pinchCalibration", 0,
         [](Rig& rig, const QString&) {
             QString error;
             EXPECT_FALSE(rig.ctl->startPinchCalibration(0, &error));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(QString::fromLatin1(c.name));
        const QString user = uniqueUser(c.name);
        ASSERT_TRUE(rig.ctl->loginUser(user));
        rig.ctl->setHeadingTrimDeg(c.hand, -8.0);
        ASSERT_TRUE(std::isnan(storedTrim(user, c.hand)));
        c.act(rig, user);
        EXPECT_DOUBLE_EQ(storedTrim(user, c.hand), -8.0);
        if (rig.ctl) {
            EXPECT_FALSE(rig.loggedStartingWith(QStringLiteral("[朝向]")));
        }
    }
}

// --- dumps --------------------------------------------------------------------

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
