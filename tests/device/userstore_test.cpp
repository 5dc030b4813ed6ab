// Drives the user store on a temporary data root: name rules, folder
// creation, listing and removal, including folders reached through links.
#include "DataPaths.h"
#include "EnvGuard.h"
#include "UserStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace orv;
using orv::testsupport::EnvGuard;

namespace {

// Gives each test its own temporary folder. The data root is a subfolder that is not created up
// front, so a test can start without a users root, and outside() yields places beside it that
// removal must not reach.
class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_env.set("ORVELLE_DATA_ROOT", dataRoot().toLocal8Bit());
    }
    QString dataRoot() const { return m_tmp.filePath(QStringLiteral("data")); }
    QString usersRoot() const { return dataRoot() + QStringLiteral("/assets/users"); }
    QString outside(const QString& name) const { return m_tmp.filePath(name); }

    // Creates missing parent folders first. The assertion needs a void function and ends only this
    // helper, not the calling test.
    static void writeFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }

    QTemporaryDir m_tmp;
    EnvGuard m_env;
};

} // namespace

TEST(UserName, rulesTable)
{
    const QString chinese = QStringLiteral("张三_李四-2");
    // The first two rows pin the length limit: 64 characters pass, 65 fail.
    const struct { QString name; bool ok; const char* message; } cases[] = {
        {QString(64, QLatin1Char('a')), true, ""},
        {QString(65, QLatin1Char('a')), false, "用户名过长"},
        {QString(), false, "用户名为空"},
        {chinese, true, ""},
        {QStringLiteral("Alice_01-x"), true, ""},
        {QStringLiteral("a.b"), false, "非法用户名"},
        {QStringLiteral("a b"), false, "非法用户名"},
        {QStringLiteral("a/b"), false, "非法用户名"},
        {QStringLiteral("a\\b"), false, "非法用户名"},
        {QStringLiteral(".."), false, "非法用户名"},
        {QStringLiteral("."), false, "非法用户名"},
        {QStringLiteral("a..b"), false, "非法用户名"},
        {QString(QChar(0)) + QStringLiteral("a"), false, "非法用户名"},
        {QStringLiteral("😀"), false, "非法用户名"},   // surrogate code units are not letters
        {QString(65, QChar(0x5F20)), false, "用户名过长"},   // length is checked first
    };
    for (const auto& c : cases) {
        // The marker shows that a valid name leaves the error text alone, while a refused one
        // replaces it.
        QString error = QStringLiteral("untouched");
        EXPECT_EQ(validateUserName(c.name, &error), c.ok) << c.name.toStdString();
        EXPECT_EQ(error, c.ok ? QStringLiteral("untouched") : QString::fromUtf8(c.message)) << c.name.toStdString();
        EXPECT_EQ(validateUserName(c.name, nullptr), c.ok);
    }
}

TEST_F(UserStoreTest, listUsers_sortedCaseSensitivelyAndFiltered)
{
    EXPECT_TRUE(listUsers().isEmpty()) << "no users root yet";
    QDir().mkpath(usersRoot() + QStringLiteral("/b"));
    QDir().mkpath(usersRoot() + QStringLiteral("/A"));
    QDir().mkpath(usersRoot() + QStringLiteral("/has.dot"));
    writeFile(usersRoot() + QStringLiteral("/plainfile"));
    // b was made before A, so this is not creation order. has.dot is left out because its name
    // breaks the rules, plainfile because it is no folder although its name is valid.
    EXPECT_EQ(listUsers(), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
}

TEST_F(UserStoreTest, ensureThenRemove_roundTrip)
{
    QString error;
    ASSERT_TRUE(ensureUserDir(QStringLiteral("alice"), &error)) << error.toStdString();
    ASSERT_TRUE(ensureUserDir(QStringLiteral("alice"), &error)) << "an existing folder is success";
    writeFile(calibSlotFile(Left, QStringLiteral("alice"), QStringLiteral("fist_static")));
    EXPECT_EQ(listUsers(), QStringList{QStringLiteral("alice")});

    EXPECT_TRUE(removeUserDir(QStringLiteral("alice"), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(usersRoot() + QStringLiteral("/alice")));
    EXPECT_TRUE(QFileInfo(usersRoot()).isDir()) << "the users root stays";
    EXPECT_TRUE(listUsers().isEmpty());

    error.clear();
    // A user who was never created counts as removed, so a removal can be repeated. The text was
    // cleared above so that the empty check sees only this call.
    EXPECT_TRUE(removeUserDir(QStringLiteral("nobody"), &error));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(UserStoreTest, ensureAndRemove_passOnNameErrors)
{
    QString error;
    EXPECT_FALSE(ensureUserDir(QStringLiteral(".."), &error));
    EXPECT_EQ(error, QStringLiteral("非法用户名"));
    EXPECT_FALSE(removeUserDir(QString(), &error));
    EXPECT_EQ(error, QStringLiteral("用户名为空"));
    // The name is checked before a folder is made; joined to the users root, .. would point at its
    // parent.
    EXPECT_FALSE(QFileInfo::exists(usersRoot())) << "nothing created for a refused name";
}

TEST_F(UserStoreTest, ensure_failsWhenTheFolderCannotBeMade)
{
    writeFile(usersRoot());   // a file where the users root should be
    QString error;
    // A folder cannot be made below a plain file, so this failure comes from the file system and
    // not from the name, and the message carries the full path.
    EXPECT_FALSE(ensureUserDir(QStringLiteral("alice"), &error));
    EXPECT_EQ(error, QStringLiteral("无法创建用户目录: %1").arg(usersRoot() + QStringLiteral("/alice")));
}

TEST_F(UserStoreTest, remove_refusesALinkedUserFolder_andTheTargetSurvives)
{
    const QString target = outside(QStringLiteral("precious"));
    writeFile(target + QStringLiteral("/take.npz"));
    QDir().mkpath(usersRoot());
    ASSERT_TRUE(QFile::link(target, usersRoot() + QStringLiteral("/mallory")));

    QString error;
    // The user folder itself may not be a link, since deleting through it would empty a folder
    // outside the data root. Both the target's file and the link must still be there afterwards.
    EXPECT_FALSE(removeUserDir(QStringLiteral("mallory"), &error));
    EXPECT_EQ(error, QStringLiteral("非法用户路径"));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/take.npz")));
    EXPECT_TRUE(QFileInfo(usersRoot() + QStringLiteral("/mallory")).isSymLink());

    // A dangling link is refused as well, not reported as "already gone".
    ASSERT_TRUE(QFile::link(outside(QStringLiteral("nowhere")), usersRoot() + QStringLiteral("/ghost")));
    // QFileInfo::exists follows links and is false for a dangling one, so that check alone would
    // take ghost for a missing user, which counts as success.
    EXPECT_FALSE(removeUserDir(QStringLiteral("ghost"), &error));
}

TEST_F(UserStoreTest, remove_unlinksLinksInsideWithoutFollowingThem)
{
    const QString target = outside(QStringLiteral("shared"));
    writeFile(target + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(ensureUserDir(QStringLiteral("bob")));
    const QString user = usersRoot() + QStringLiteral("/bob");
    ASSERT_TRUE(QFile::link(target, user + QStringLiteral("/linked_dir")));
    ASSERT_TRUE(QFile::link(target + QStringLiteral("/keep.txt"), user + QStringLiteral("/linked_file")));
    // Hidden entries must be found too, or the user folder would not be empty and could not be
    // removed.
    writeFile(user + QStringLiteral("/.hidden/own.txt"));

    QString error;
    // A link has to be recognised before the entry is treated as a folder: linked_dir looks like
    // one through its target, and descending into it would delete keep.txt.
    EXPECT_TRUE(removeUserDir(QStringLiteral("bob"), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep.txt")));
}
