#include "BvhRecordService.h"

#include "BvhSessionWriter.h"
#include "OutputFrame.h"
#include "RecorderWriterThread.h"
#include "RecordingSessionFolder.h"

#include <QDateTime>

#include <chrono>

namespace orv {

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(500);

struct WriterResult {
    int frames = 0;
    QString dir;
    QString error;
};

WriterResult runWriter(RecorderShared& shared, const QString& storageDir,
                       const std::function<void(const QString&)>& onOpened)
{
    WriterResult result;
    BvhSessionWriter writer;
    if (!writer.open(storageDir, QDateTime::currentDateTime(), &result.error))
        return result;
    // A stop that came while the folder was being made keeps frames out.
    shared.recording.store(!shared.queue.stopRequested());
    onOpened(writer.sessionDir());

    std::deque<HandFrameSnapshot> batch;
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
    result.frames = writer.frameCount();
    // On failure the folder is still named when something was written to it.
    if (ok || !writer.filesWritten().isEmpty())
        result.dir = writer.sessionDir();
    return result;
}

} // namespace

BvhRecordService::BvhRecordService(QObject* parent)
    : QObject(parent)
    , m_writer(std::make_unique<RecorderWriterThread>(this))
{
}

BvhRecordService::~BvhRecordService()
{
    m_writer->shutdown(3000);
}

void BvhRecordService::setOutputDir(const QString& dir)
{
    m_outputDir = dir.trimmed();
}

QString BvhRecordService::outputDir() const
{
    return m_outputDir;
}

void BvhRecordService::setCoordMode(int mode)
{
    m_writer->shared().coordMode.store(mode);
}

int BvhRecordService::coordMode() const
{
    return m_writer->shared().coordMode.load();
}

void BvhRecordService::startRecording()
{
    RecorderShared& shared = m_writer->shared();
    if (shared.writerRunning.exchange(true))
        return;
    if (m_outputDir.isEmpty()) {
        shared.writerRunning.store(false);
        emit statusMessage(QStringLiteral("BVH 录制失败：存储目录未设置"));
        return;
    }
    shared.queue.reset();
    shared.recording.store(false);
    shared.count.store(0);
    m_lastSessionDir.clear();
    m_lastError.clear();

    const QString storage = expandStorageDir(m_outputDir);
    const bool started = m_writer->start([this, storage](RecorderShared& sh) {
        // `this` is only touched through sh.post(), which drops the call once
        // the service is gone.
        const WriterResult r = runWriter(sh, storage, [this, &sh](const QString& dir) {
            sh.post([this, dir] {
                emit recordingStarted(dir);
                emit statusMessage(QStringLiteral("BVH 录制已开始: %1").arg(dir));
            });
        });
        sh.post([this, r] { finishRecording(r.frames, r.dir, r.error); });
    });
    if (!started) {
        shared.writerRunning.store(false);
        emit statusMessage(QStringLiteral("BVH 录制失败: 上一次录制仍在结束中"));
    }
}

void BvhRecordService::requestStop()
{
    m_writer->requestStop();
}

bool BvhRecordService::stopAndWait(int ms)
{
    return m_writer->stopAndWait(ms);
}

void BvhRecordService::onWorkerFrame(const HandFrameSnapshot& snap)
{
    RecorderShared& shared = m_writer->shared();
    if (!shared.recording.load(std::memory_order_acquire))
        return;
    shared.queue.push(snap);
}

bool BvhRecordService::isRecording() const
{
    return m_writer->shared().recording.load();
}

bool BvhRecordService::isWriterRunning() const
{
    return m_writer->shared().writerRunning.load();
}

int BvhRecordService::frameCount() const
{
    return m_writer->shared().count.load();
}

qint64 BvhRecordService::drops() const
{
    return m_writer->shared().queue.drops();
}

QString BvhRecordService::lastSessionDir() const
{
    return m_lastSessionDir;
}

QString BvhRecordService::lastError() const
{
    return m_lastError;
}

void BvhRecordService::finishRecording(int frames, const QString& dir, const QString& error)
{
    RecorderShared& shared = m_writer->shared();
    shared.recording.store(false);
    shared.writerRunning.store(false);
    shared.count.store(frames);
    m_lastSessionDir = error.isEmpty() ? dir : QString();
    m_lastError = error;
    const QString drops = QString::number(shared.queue.drops());
    if (error.isEmpty()) {
        emit recordingFinished(frames, dir, true);
        emit statusMessage(
            QStringLiteral("BVH 录制结束 frames=%1 drops=%2 dir=%3").arg(QString::number(frames), drops, dir));
        return;
    }
    emit statusMessage(QStringLiteral("BVH 录制失败: %1").arg(error));
    emit recordingFinished(frames, dir, false);
    emit statusMessage(
        QStringLiteral("BVH 录制未完成 frames=%1 drops=%2 dir=%3").arg(QString::number(frames), drops, dir));
}

} // namespace orv
