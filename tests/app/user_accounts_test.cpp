// Drives the user accounts against isolated settings and data folders: a
// login's checks and folder, the remembered last user and the removal with
// its refusals.
#include "UserAccounts.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"
#include "DataPaths.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

// Logging in takes two calls, and the tests check what each leaves on disk and in the settings.
// prepareLogin() checks the name and makes the user's folder, then completeLogin() stores the name
// that lastUserName() returns. remove() takes the logged-in and busy states from its caller and,
// when it agrees, deletes the folder. Each scenario asks for fresh settings first, so a name
// remembered earlier cannot satisfy a check.
TEST(UserAccounts, loginMakesTheFolderAndRemembersTheName_badNamesChangeNothing)
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("accounts_login"));
    QString error;
    EXPECT_FALSE(UserAccounts::prepareLogin(QStringLiteral("bad name/.."), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(UserAccounts::lastUserName().isEmpty());

    ASSERT_TRUE(UserAccounts::prepareLogin(QStringLiteral("anna"), &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(userDirPath(QStringLiteral("anna"))).isDir());
    EXPECT_TRUE(UserAccounts::lastUserName().isEmpty()) << "remembered only once logged in";
    UserAccounts::completeLogin(QStringLiteral("anna"));
    EXPECT_EQ(QStringLiteral("anna"), UserAccounts::lastUserName());
}

// Being logged in is reported before being busy, so the row with both expects the logged-in
// message.
TEST(UserAccounts, removalTable)
{
    struct Case {
        const char* name;
        bool loggedIn;
        bool busy;
        const char* error;   // nullptr: removed
    } cases[] = {
        {"someone logged in", true, false, "请先退出登录"},
        {"busy", false, true, "请先停止当前操作"},
        {"both", true, true, "请先退出登录"},
        {"free", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("accounts_remove"));
        const QString user = QStringLiteral("bert");
        // Each row logs the user in again, because a successful removal takes away both the folder
        // and the remembered name.
        ASSERT_TRUE(UserAccounts::prepareLogin(user));
        UserAccounts::completeLogin(user);
        QString error;
        EXPECT_EQ(c.error == nullptr, UserAccounts::remove(user, c.loggedIn, c.busy, &error));
        // A refusal must change nothing: folder and remembered name are both still there.
        if (c.error) {
            EXPECT_EQ(QString::fromUtf8(c.error), error);
            EXPECT_TRUE(QFileInfo(userDirPath(user)).isDir());
            EXPECT_EQ(user, UserAccounts::lastUserName());
        } else {
            EXPECT_FALSE(QFileInfo::exists(userDirPath(user)));
            EXPECT_TRUE(UserAccounts::lastUserName().isEmpty());
        }
    }
}

// Carl is only prepared, never completed, so he has a folder while Dora is the remembered user.
// Removing him must not clear her name.
TEST(UserAccounts, removingAnotherUser_keepsTheRememberedName)
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("accounts_other"));
    ASSERT_TRUE(UserAccounts::prepareLogin(QStringLiteral("carl")));
    ASSERT_TRUE(UserAccounts::prepareLogin(QStringLiteral("dora")));
    UserAccounts::completeLogin(QStringLiteral("dora"));
    EXPECT_TRUE(UserAccounts::remove(QStringLiteral("carl"), false, false));
    EXPECT_EQ(QStringLiteral("dora"), UserAccounts::lastUserName());
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
