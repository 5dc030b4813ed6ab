// Drives the path helpers against temporary folders and a controlled
// environment (data root, AppImage, factory root); no application object.
#include "DataPaths.h"
#include "EnvGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace orv;
using orv::testsupport::EnvGuard;

namespace {

// Creates an empty file along with its missing parent folders. ASSERT needs a void function and
// leaves only this helper, so the calling test goes on after a failure here.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

TEST(DataPaths, appDirIsTheExecutablesFolder)
{
    const QString dir = appDirPath();
    EXPECT_TRUE(QDir::isAbsolutePath(dir));
    // The test program finds itself by name, so renaming the executable breaks this check.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/device_paths_test")));
}

TEST(DataPaths, dataRootTable)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end. Checks in the loop must stay EXPECT: an ASSERT would return before that.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    const QString app = appDirPath();
    // Never created on disk: the data root is worked out from the path text alone, as a folder
    // beside the image.
    const QString appImage = tmp.filePath(QStringLiteral("dist/Orvelle-x86_64.AppImage"));

    // The order of choice is the data root variable, then the AppImage's folder, then the
    // program's own folder. An empty variable counts as unset, and a relative one is completed
    // from the working folder, here the temporary one.
    const struct { const char* name; const char* dataRoot; QString appImage; QString expected; } cases[] = {
        {"nothingSet", nullptr, QString(), app},
        {"emptyBehavesAsUnset", "", QString(), app},
        {"absolute", "/srv/orvelle-data", QString(), QStringLiteral("/srv/orvelle-data")},
        {"relativeTakenAgainstCwd", "rel/data", QString(), QDir(tmp.path()).absoluteFilePath(QStringLiteral("rel/data"))},
        {"appImage", nullptr, appImage, tmp.filePath(QStringLiteral("dist/Orvelle.Data"))},
        {"emptyDataRootFallsToAppImage", "", appImage, tmp.filePath(QStringLiteral("dist/Orvelle.Data"))},
        {"dataRootBeatsAppImage", "/srv/d", appImage, QStringLiteral("/srv/d")},
    };
    for (const auto& c : cases) {
        // Both variables are set or cleared in every row, so neither the machine's environment nor
        // the row before can decide a result.
        EnvGuard env;
        if (c.dataRoot)
            env.set("ORVELLE_DATA_ROOT", c.dataRoot);
        else
            env.unset("ORVELLE_DATA_ROOT");
        if (c.appImage.isEmpty())
            env.unset("APPIMAGE");
        else
            env.set("APPIMAGE", c.appImage.toLocal8Bit());
        EXPECT_EQ(dataRootPath(), c.expected) << c.name;
        // The two subfolders follow whichever root was chosen.
        EXPECT_EQ(usersRootPath(), c.expected + QStringLiteral("/assets/users")) << c.name;
        EXPECT_EQ(paramRootPath(), c.expected + QStringLiteral("/param")) << c.name;
    }
    QDir::setCurrent(cwd);
}

TEST(DataPaths, factoryRootAndGuideMedia_ignoreTheDataRoot)
{
    EnvGuard env;
    env.set("ORVELLE_DATA_ROOT", "/srv/data");
    env.unset("ORVELLE_FACTORY_ROOT");
    EXPECT_EQ(calibGuidePath(QStringLiteral("fist.png")), appDirPath() + QStringLiteral("/assets/factory/calib_guide/fist.png"));
    // An empty name gives an empty path, not the guide folder itself.
    EXPECT_TRUE(calibGuidePath(QString()).isEmpty());
    env.set("ORVELLE_FACTORY_ROOT", "/opt/factory");
    EXPECT_EQ(calibGuidePath(QStringLiteral("a/b.mp4")), QStringLiteral("/opt/factory/calib_guide/a/b.mp4"));
    // Both root variables are set by now, and the folder still sits beside the program.
    EXPECT_EQ(mlpFolderPath(), appDirPath() + QStringLiteral("/mlp"));
}

TEST(DataPaths, findAsset_searchesUpwardsFromTheStartFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The search tries c, then b, then a. The model is found at the third folder, while near.glb
    // is found in c at once and the copy in a is not reached.
    const QString start = tmp.filePath(QStringLiteral("a/b/c"));
    QDir().mkpath(start);
    touch(tmp.filePath(QStringLiteral("a/web/model.glb")));        // two folders above the start
    touch(tmp.filePath(QStringLiteral("a/b/c/web/near.glb")));
    touch(tmp.filePath(QStringLiteral("a/web/near.glb")));          // shadowed by the nearer one

    EXPECT_EQ(findAssetPathFrom(start, QStringLiteral("web/model.glb")), tmp.filePath(QStringLiteral("a/web/model.glb")));
    EXPECT_EQ(findAssetPathFrom(start, QStringLiteral("web/near.glb")), start + QStringLiteral("/web/near.glb"));
    // A miss returns the path under the start folder and not an empty string, so a non-empty
    // result doesn't prove that the file exists.
    EXPECT_EQ(findAssetPathFrom(start, QStringLiteral("web/missing.glb")), start + QStringLiteral("/web/missing.glb"));
    EXPECT_EQ(findAssetPath(QStringLiteral("web/orv-no-such-model.glb")),
              appDirPath() + QStringLiteral("/web/orv-no-such-model.glb"));
}

TEST(DataPaths, findAsset_stopsAfterEightFolders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The start folder counts as the first of eight: 8 is one, 7 is two, and 1 is the eighth. The
    // temporary folder would be the ninth, so a file there counts as missing.
    const QString start = tmp.filePath(QStringLiteral("1/2/3/4/5/6/7/8"));
    QDir().mkpath(start);
    touch(tmp.filePath(QStringLiteral("1/seven-up.txt")));   // start + 7 ancestors reach "1"
    touch(tmp.filePath(QStringLiteral("eight-up.txt")));     // one too far
    EXPECT_EQ(findAssetPathFrom(start, QStringLiteral("seven-up.txt")), tmp.filePath(QStringLiteral("1/seven-up.txt")));
    EXPECT_EQ(findAssetPathFrom(start, QStringLiteral("eight-up.txt")), start + QStringLiteral("/eight-up.txt"));
}

TEST(DataPaths, handModelTable)
{
    // The style must match exactly; anything but bone and real gets the SK_hand9 model. The hand
    // number picks the _l file for 0 and the _r file otherwise.
    const struct { int hand; const char* style; const char* rel; } cases[] = {
        {0, "bone", "web/SK_Skeleton/SK_Skeleton_hand_l.glb"},
        {1, "bone", "web/SK_Skeleton/SK_Skeleton_hand_r.glb"},
        {0, "real", "web/写实手_新/SK_hand10_2_l.glb"},
        {1, "real", "web/写实手_新/SK_hand10_2_r.glb"},
        {0, "mesh", "web/SK_hand9/SK_hand9_l.glb"},
        {1, "Bone", "web/SK_hand9/SK_hand9_r.glb"},   // case-sensitive: falls to the default
        {2, "bone", "web/SK_Skeleton/SK_Skeleton_hand_r.glb"},   // non-zero is right
    };
    for (const auto& c : cases) {
        const QString rel = QString::fromUtf8(c.rel);
        // The models needn't be present: if they are missing, both sides fall back to the same
        // path under the program's folder.
        EXPECT_EQ(handModelPath(static_cast<HandId>(c.hand), QString::fromUtf8(c.style)), findAssetPath(rel))
            << c.hand << c.style;
        // Checks the relative path on its own, since the comparison above would also hold if
        // findAssetPath garbled it.
        EXPECT_TRUE(handModelPath(static_cast<HandId>(c.hand), QString::fromUtf8(c.style)).endsWith(rel));
    }
    EXPECT_TRUE(robotModelPath().endsWith(QStringLiteral("/web/SK_robot_4.glb")));
}

TEST(DataPaths, styleTable)
{
    // Names are compared exactly, without trimming or case folding, and unknown ones become debug.
    // That differs from handModelPath, which answers an unknown style with a mesh model.
    const struct { const char* style; const char* normalized; bool model; bool capsule; } cases[] = {
        {"mesh", "mesh", true, false},    {"bone", "bone", true, false},
        {"real", "real", true, false},    {"capsule", "capsule", false, true},
        {"debug", "debug", false, false}, {"Mesh", "debug", false, false},
        {"", "debug", false, false},      {"capsule ", "debug", false, false},
    };
    for (const auto& c : cases) {
        const QString s = QString::fromUtf8(c.style);
        EXPECT_EQ(normalizeVizStyle(s), QString::fromUtf8(c.normalized)) << c.style;
        // Asked with the raw style, so these two need no normalising first and say false for
        // unknown names.
        EXPECT_EQ(isModelStyle(s), c.model) << c.style;
        EXPECT_EQ(isCapsuleStyle(s), c.capsule) << c.style;
    }
}

TEST(DataPaths, perUserPaths)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    EnvGuard env;
    env.set("ORVELLE_DATA_ROOT", tmp.path().toLocal8Bit());
    // The per-user paths are built without the folder existing; nothing has been created under the
    // temporary root yet.
    const QString user = tmp.path() + QStringLiteral("/assets/users/alice");

    EXPECT_EQ(profilePath(Left, QStringLiteral("alice")), user + QStringLiteral("/hand_profile_left.bin"));
    EXPECT_EQ(profilePath(Right, QStringLiteral("alice")), user + QStringLiteral("/hand_profile_right.bin"));
    EXPECT_EQ(legacyTomlPath(Left, QStringLiteral("alice")), user + QStringLiteral("/hand_calibration_left.toml"));
    EXPECT_EQ(calibSlotDir(Right, QStringLiteral("alice")), user + QStringLiteral("/calib_slot/right"));
    EXPECT_EQ(calibSlotFile(Left, QStringLiteral("alice"), QStringLiteral("fist_static")),
              user + QStringLiteral("/calib_slot/left/fist_static.npz"));

    // Names that could leave the users folder, and also plain dots and spaces, are refused and not
    // cleaned up. Every helper then returns an empty path, which callers have to check before
    // using it.
    for (const char* bad : {"", "..", "a/b", "a.b", "a b"}) {
        const QString name = QString::fromUtf8(bad);
        EXPECT_TRUE(profilePath(Left, name).isEmpty()) << bad;
        EXPECT_TRUE(legacyTomlPath(Left, name).isEmpty()) << bad;
        EXPECT_TRUE(calibSlotDir(Left, name).isEmpty()) << bad;
        EXPECT_TRUE(calibSlotFile(Left, name, QStringLiteral("fist_static")).isEmpty()) << bad;
        EXPECT_TRUE(existingProfilePath(Left, name).isEmpty()) << bad;
    }

    // The name is valid here, so empty means only that the file isn't there. For
    // existingProfilePath the two cases look the same.
    EXPECT_TRUE(existingProfilePath(Left, QStringLiteral("alice")).isEmpty());
    touch(user + QStringLiteral("/hand_profile_left.bin"));
    EXPECT_EQ(existingProfilePath(Left, QStringLiteral("alice")), user + QStringLiteral("/hand_profile_left.bin"));
    // Only the left file was created; it doesn't stand in for the right hand.
    EXPECT_TRUE(existingProfilePath(Right, QStringLiteral("alice")).isEmpty());
}

TEST(DataPaths, joinAndNativeName)
{
    // Joining adds a slash only where one is needed and leaves ".." unresolved. An absolute second
    // part replaces the first altogether, so the result isn't bound to stay inside the first
    // folder.
    EXPECT_EQ(joinPath(QStringLiteral("/a"), QStringLiteral("b/../c")), QStringLiteral("/a/b/../c"));
    EXPECT_EQ(joinPath(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(joinPath(QStringLiteral("/a"), QStringLiteral("/etc/x")), QStringLiteral("/etc/x"));

    // An absolute name keeps its path, with the Chinese characters as UTF-8 bytes.
    EXPECT_EQ(toNativeFileName(QStringLiteral("/数据/手.bin")), QByteArray("/数据/手.bin"));
    const QByteArray rel = toNativeFileName(QStringLiteral("take.npz"));
    // A relative name becomes absolute; only its two ends are checked because the folder depends
    // on where the test runs.
    EXPECT_TRUE(rel.startsWith('/'));
    EXPECT_TRUE(rel.endsWith("/take.npz"));
    // Empty stays empty and doesn't turn into the current folder.
    EXPECT_TRUE(toNativeFileName(QString()).isEmpty());
}
