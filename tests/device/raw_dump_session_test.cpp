// Drives the raw-dump session with hand workers on threads of their own that
// never stream (so each refuses its dump) and with a worker whose thread has
// ended: the folder made for the dump must not stay behind.
#include "RawDumpSession.h"

#include "HandWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace orv;

namespace {

// Owns a worker together with the thread it lives on. The worker has no parent, since an object
// with a parent cannot be moved to another thread.
struct ThreadedWorker {
    QThread thread;
    HandWorker* worker = new HandWorker(Left);
    ThreadedWorker()
    {
        worker->moveToThread(&thread);
        thread.start();
    }
    // The order matters: the worker is deleted after wait() has returned, when no event of it can
    // still be running. For a thread that has already ended, quit() does nothing and wait()
    // returns at once.
    ~ThreadedWorker()
    {
        thread.quit();
        thread.wait();
        delete worker;
    }
};

} // namespace

TEST(RawDumpSession, noStreamingGlove_refusesAndLeavesNoFolder)
{
    QTemporaryDir storage;
    ThreadedWorker idle;
    ThreadedWorker ended;
    // The worker object lives on, but its thread no longer handles events, so start() must not
    // wait for an answer from it.
    ended.thread.quit();
    ASSERT_TRUE(ended.thread.wait(5000));

    struct Case {
        const char* name;
        std::vector<HandWorker*> workers;
        const char* error;
    } cases[] = {
        {"no worker", {}, "请先开流至少一只手"},
        {"not streaming yet", {idle.worker}, "开流尚未完成，无法保存原始数据"},
        {"thread ended", {ended.worker}, "开流尚未完成，无法保存原始数据"},
        {"both", {idle.worker, ended.worker}, "开流尚未完成，无法保存原始数据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList logs;
        RawDumpSession dump([&] { return c.workers; }, [&](const QString& l) { logs << l; });
        QSignalSpy changed(&dump, &RawDumpSession::changed);
        // The preset shows that a refused start leaves the caller's folder name alone.
        QString dir = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(dump.start(storage.path(), &dir, &error));
        EXPECT_EQ(QString::fromUtf8(c.error), error);
        EXPECT_EQ(QStringLiteral("untouched"), dir);
        EXPECT_FALSE(dump.isActive());
        // The list leaves out "." and "..", so an empty result means that no folder or file was
        // left.
        EXPECT_TRUE(QDir(storage.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        dump.stop();   // nothing runs: nothing happens
        EXPECT_EQ(0, changed.count());
        EXPECT_TRUE(logs.isEmpty());
    }
}

TEST(RawDumpSession, storageFolderCannotBeMade_saysWhich)
{
    QTemporaryDir storage;
    // An ordinary file serves as the storage path, and no folder can be made below a file.
    QFile blocker(storage.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ThreadedWorker idle;
    RawDumpSession dump([&] { return std::vector<HandWorker*>{idle.worker}; }, [](const QString&) {});
    QString error;
    EXPECT_FALSE(dump.start(blocker.fileName(), nullptr, &error));
    // Just the beginning is compared, because the folder name goes on after "raw_". The null
    // folder pointer above is accepted.
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法创建文件夹: ") + blocker.fileName() + QStringLiteral("/raw_")))
        << error.toStdString();
}

int main(int argc, char** argv)
{
    // Created before the tests run, because Qt's event handling on the worker threads expects an
    // application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
