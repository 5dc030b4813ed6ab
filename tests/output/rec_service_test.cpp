// The start and failure rules CSV and BVH recording share through their
// record service base: one table over both services, each run on its writer
// thread against temporary folders.
#include "BvhRecordService.h"
#include "CsvRecordService.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orv;
using namespace orv::rectest;
using namespace orv::testsupport;

namespace {

// One record service behind the calls the table needs.
struct Service {
    std::function<void(const QString&)> setOutputDir;
    std::function<void()> start;
    std::function<bool()> writerRunning;
    std::function<QString()> lastError;
    std::shared_ptr<QObject> owner;
};

template <class S>
Service make(RecordRun& run)
{
    auto svc = std::make_shared<S>();
    watch(*svc, run);
    S* s = svc.get();
    return {[s](const QString& d) { s->setOutputDir(d); }, [s] { s->startRecording(); },
            [s] { return s->isWriterRunning(); }, [s] { return s->lastError(); }, svc};
}

struct Case {
    const char* name;
    Service (*make)(RecordRun&);
    const char* failurePrefix;   // first message when the folder cannot be made
    const char* unfinished;      // last message then
    const char* noFolder;        // the only message without a folder
};

const Case kCases[] = {
    {"csv", &make<CsvRecordService>, "CSV 录制失败: ", "CSV 录制未完成 rows=0 drops=0 dir=", "录制失败：存储目录未设置"},
    {"bvh", &make<BvhRecordService>, "BVH 录制失败: 无法创建", "BVH 录制未完成 frames=0 drops=0 dir=",
     "BVH 录制失败：存储目录未设置"},
};

} // namespace

TEST(RecordService, unwritableFolder_failsWithTheReasonAndEndsTheWriter)
{
    coreApp();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        QFile blocker(tmp.filePath(QStringLiteral("file")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RecordRun run;
        Service svc = c.make(run);
        // Blanks around the folder are not part of it.
        svc.setOutputDir(QStringLiteral("  ") + tmp.filePath(QStringLiteral("file/sub")) + QStringLiteral(" "));
        svc.start();
        ASSERT_TRUE(waitUntil([&] { return run.finished; }));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.count, 0);
        EXPECT_TRUE(run.dir.isEmpty());
        EXPECT_FALSE(svc.lastError().isEmpty());
        ASSERT_GE(run.messages.size(), 2u);
        EXPECT_TRUE(run.messages.front().startsWith(QString::fromUtf8(c.failurePrefix)))
            << run.messages.front().toStdString();
        EXPECT_EQ(run.messages.back(), QString::fromUtf8(c.unfinished));
        EXPECT_FALSE(svc.writerRunning());
    }
}

TEST(RecordService, noFolder_refusesToStart)
{
    coreApp();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordRun run;
        Service svc = c.make(run);
        svc.setOutputDir(QStringLiteral("   "));
        svc.start();
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0], QString::fromUtf8(c.noFolder));
        EXPECT_FALSE(run.finished);
        EXPECT_FALSE(svc.writerRunning());
    }
}
