// Drives a real AppController without gloves through its two diagnostic dumps:
// the serial raw dump refuses to start without a streaming glove, the body-IK
// dump writes a header-only file when no body step ran. Settings and the data
// root live in a temporary folder.
#include "AppController.h"
#include "BodyIkDump.h"
#include "ControllerRig.h"
#include "DataPaths.h"

#include "IsolatedFolders.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtEndian>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

std::uint32_t u32At(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

TEST(RawDump, refusedWithoutARunningGlove)
{
    Rig rig(QStringLiteral("rawdump"));
    QSignalSpy changed(rig.ctl.get(), &AppController::serialRawDumpChanged);
    QString dir = QStringLiteral("untouched");
    QString error;
    EXPECT_FALSE(rig.ctl->startRawDump(&dir, &error));
    EXPECT_EQ(error, "请先开流至少一只手");
    EXPECT_EQ(dir, "untouched");
    EXPECT_TRUE(rig.ctl->rawDumpDirectory().isEmpty());
    rig.ctl->stopRawDump();   // nothing runs: nothing happens
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(rig.logs.isEmpty());
}

TEST(BodyIkDump, headerOnlyFileWhenNoStepRan)
{
    Rig rig(QStringLiteral("bikdump"));
    QString path;
    QString error;
    ASSERT_TRUE(rig.ctl->startBodyIkDump(&path, &error)) << error.toStdString();
    EXPECT_TRUE(rig.ctl->isBodyIkDumpActive());
    // Under the data root (written), never beside the executable (installed read-only).
    EXPECT_EQ(QFileInfo(path).absolutePath(), IsolatedFolders::forProcess().dataRoot() + QStringLiteral("/body_ik_dumps"));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("body_ik_")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".bin")));
    EXPECT_TRUE(rig.logged(QStringLiteral("[body_ik_dump] 开始: %1").arg(path)));

    QString again;
    EXPECT_TRUE(rig.ctl->startBodyIkDump(&again, &error));   // already open: the same file
    EXPECT_EQ(again, path);

    rig.ctl->stopBodyIkDump();
    EXPECT_FALSE(rig.ctl->isBodyIkDumpActive());
    EXPECT_TRUE(rig.logged(QStringLiteral("[body_ik_dump] 停止: 0 帧 → %1").arg(path)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    ASSERT_EQ(bytes.size(), bodyikdump::kHeaderSize);
    EXPECT_EQ(bytes.left(4), QByteArray("BIK1"));
    const std::uint32_t fields[] = {1, 64, 30, 10, 22, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(u32At(bytes, 4 + 4 * i), fields[i]) << i;
}

TEST(BodyIkDump, folderThatCannotBeMade_refusedNamingTheFolder)
{
    Rig rig(QStringLiteral("bikdump_blocked"));
    const QString folder = bodyIkDumpFolderPath();
    QDir(folder).removeRecursively();
    QFile blocker(folder);   // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString path = QStringLiteral("untouched");
    QString error;
    EXPECT_FALSE(rig.ctl->startBodyIkDump(&path, &error));
    EXPECT_EQ(error, QStringLiteral("无法创建文件夹: %1").arg(folder));
    EXPECT_EQ(path, QStringLiteral("untouched"));
    EXPECT_FALSE(rig.ctl->isBodyIkDumpActive());
    QFile::remove(folder);
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
