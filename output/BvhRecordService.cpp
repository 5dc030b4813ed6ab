#include "BvhRecordService.h"

#include "BvhSessionWriter.h"
#include "BvhTakeRecovery.h"
#include "OutputFrame.h"
#include "RecorderWriterThread.h"
#include "RecordingSessionFolder.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <chrono>

namespace orv {

namespace {

// Frames are collected on this timed wait (a push does not wake the writer).
constexpr auto kIdleWait = std::chrono::milliseconds(20);
// Rows reach the disk at least this often, so a killed program loses no more
// of a take than this.
constexpr qint64 kFlushIntervalMs = 100;

RecorderTake runWriter(RecorderShared& shared, const QString& storageDir,
                       const std::function<void(const QString&)>& onOpened)
{
    RecorderTake result;
    BvhSessionWriter writer;
    if (!writer.open(storageDir, QDateTime::currentDateTime(), &result.error))
        return result;
    // A stop that came while the folder was being made keeps frames out.
    shared.recording.store(!shared.queue.stopRequested());
    onOpened(writer.sessionDir());

    std::vector<HandFrameSnapshot> batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    while (true) {
        bool took = false;
        if (shared.queue.takeAll(batch)) {
            took = true;
            const int mode = shared.coordMode.load();
            for (const HandFrameSnapshot& snap : batch)
                writer.addFrame(makeRootRelativeFrame(snap, mode));
            batch.clear();
            shared.count.store(writer.frameCount());
        }
        if (sinceFlush.elapsed() >= kFlushIntervalMs) {
            writer.flush();
            sinceFlush.restart();
        }
        // A failed write ends the take at once; what reached the disk is kept.
        if (writer.failed())
            break;
        if (shared.queue.stopRequested() && shared.queue.empty())
            break;
        if (!took)
            shared.queue.waitForFrames(kIdleWait);
    }
    shared.recording.store(false);
    const bool ok = writer.finish(&result.error);
    result.count = writer.frameCount();
    // On failure the folder is still named when something was written to it.
    if (ok || !writer.filesWritten().isEmpty())
        result.dir = writer.sessionDir();
    return result;
}

} // namespace

BvhRecordService::BvhRecordService(QObject* parent)
    : RecorderService({QStringLiteral("BVH"), QStringLiteral("frames"), QStringLiteral("BVH 录制失败：存储目录未设置"),
                       false},
                      parent)
{
}

void BvhRecordService::outputDirChanged(const QString& dir)
{
    if (dir.isEmpty())
        return;
    const QString storage = expandStorageDir(dir);
    runBeside([storage] { return recoverBvhTakes(storage); });
}

void BvhRecordService::startRecording()
{
    const QString storage = expandStorageDir(outputDir());
    startWriter([storage](RecorderShared& sh, const OpenedFn& opened) {
        return runWriter(sh, storage, opened);
    });
}

} // namespace orv
