#include "CsvRecordService.h"

#include "CsvSessionWriter.h"
#include "OutputFrame.h"
#include "RecorderWriterThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>

namespace orv {

namespace {

constexpr std::int64_t kSlowPassNs = 8'000'000;
constexpr qint64 kFlushIntervalMs = 500;
constexpr auto kIdleWait = std::chrono::milliseconds(500);

void appendPerfLog(const QString& path, qint64 passUs, std::uint64_t seq)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line.append(" drain iter slow us=");
    line.append(QByteArray::number(passUs));
    line.append(" seq=");
    line.append(QByteArray::number(qulonglong(seq)));
    line.append('\n');
    f.write(line);
}

struct WriterResult {
    int rows = 0;
    QString dir;
    QString error;
};

WriterResult runWriter(RecorderShared& shared, const QString& storageDir, const QString& perfLogPath,
                       const std::function<void(const QString&)>& onOpened)
{
    WriterResult result;
    CsvSessionWriter writer;
    if (!writer.open(storageDir, QDateTime::currentDateTime(), &result.error))
        return result;
    // A stop that came while the files were being opened keeps frames out.
    shared.recording.store(!shared.queue.stopRequested());
    onOpened(writer.sessionDir());

    std::deque<HandFrameSnapshot> batch;
    QElapsedTimer sinceFlush;
    bool firstPass = true;
    while (true) {
        // Only the work of a pass is timed: the idle wait for the next frame
        // is not slowness.
        QElapsedTimer pass;
        pass.start();
        bool took = false;
        if (shared.queue.takeAll(batch)) {
            took = true;
            const int mode = shared.coordMode.load();
            for (const HandFrameSnapshot& snap : batch)
                writer.addRow(makeCsvRow(makeRootRelativeFrame(snap, mode)));
            batch.clear();
            shared.count.store(writer.rowsWritten());
        }
        if (firstPass || !sinceFlush.isValid() || sinceFlush.elapsed() >= kFlushIntervalMs
            || writer.anyBufferFull()) {
            writer.flushBuffers();
            sinceFlush.start();
            firstPass = false;
        }
        const qint64 passNs = pass.nsecsElapsed();
        if (passNs > kSlowPassNs && !perfLogPath.isEmpty())
            appendPerfLog(perfLogPath, passNs / 1000, writer.lastOutputSeq());
        // A failed write ends the take at once; the files keep what was written.
        if (writer.failed())
            break;
        if (shared.queue.stopRequested() && shared.queue.empty())
            break;
        if (!took)
            shared.queue.waitForFrames(kIdleWait);
    }
    shared.recording.store(false);
    writer.writePairedRows(true);
    shared.count.store(writer.rowsWritten());
    result.dir = writer.sessionDir();
    writer.close(&result.error);
    result.rows = writer.rowsWritten();
    return result;
}

} // namespace

CsvRecordService::CsvRecordService(QObject* parent)
    : QObject(parent)
    , m_writer(std::make_unique<RecorderWriterThread>(this))
{
}

CsvRecordService::~CsvRecordService()
{
    m_writer->shutdown(3000);
}

void CsvRecordService::setOutputDir(const QString& dir)
{
    m_outputDir = dir.trimmed();
}

QString CsvRecordService::outputDir() const
{
    return m_outputDir;
}

void CsvRecordService::setCoordMode(int mode)
{
    m_writer->shared().coordMode.store(mode);
}

int CsvRecordService::coordMode() const
{
    return m_writer->shared().coordMode.load();
}

void CsvRecordService::startRecording()
{
    RecorderShared& shared = m_writer->shared();
    if (shared.writerRunning.exchange(true))
        return;
    if (m_outputDir.isEmpty()) {
        shared.writerRunning.store(false);
        emit statusMessage(QStringLiteral("录制失败：存储目录未设置"));
        return;
    }
    shared.queue.reset();
    shared.recording.store(false);
    shared.count.store(0);
    m_lastSessionDir.clear();
    m_lastError.clear();

    const QString storage = m_outputDir;
    QString perfLog = m_perfLogPath;
    if (perfLog.isEmpty() && QCoreApplication::instance())
        perfLog = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("perf_log.txt"));
    const bool started = m_writer->start([this, storage, perfLog](RecorderShared& sh) {
        // `this` is only touched through sh.post(), which drops the call once
        // the service is gone.
        const WriterResult r = runWriter(sh, storage, perfLog, [this, &sh](const QString& dir) {
            sh.post([this, dir] {
                emit recordingStarted(dir);
                emit statusMessage(QStringLiteral("CSV 录制已开始: %1").arg(dir));
            });
        });
        sh.post([this, r] { finishRecording(r.rows, r.dir, r.error); });
    });
    if (!started) {
        shared.writerRunning.store(false);
        emit statusMessage(QStringLiteral("CSV 录制失败: 上一次录制仍在结束中"));
    }
}

void CsvRecordService::requestStop()
{
    m_writer->requestStop();
}

bool CsvRecordService::stopAndWait(int ms)
{
    return m_writer->stopAndWait(ms);
}

void CsvRecordService::onWorkerFrame(const HandFrameSnapshot& snap)
{
    RecorderShared& shared = m_writer->shared();
    if (!shared.recording.load(std::memory_order_acquire))
        return;
    shared.queue.push(snap);
}

bool CsvRecordService::isRecording() const
{
    return m_writer->shared().recording.load();
}

bool CsvRecordService::isWriterRunning() const
{
    return m_writer->shared().writerRunning.load();
}

int CsvRecordService::rowCount() const
{
    return m_writer->shared().count.load();
}

qint64 CsvRecordService::drops() const
{
    return m_writer->shared().queue.drops();
}

QString CsvRecordService::lastSessionDir() const
{
    return m_lastSessionDir;
}

QString CsvRecordService::lastError() const
{
    return m_lastError;
}

void CsvRecordService::setPerfLogPath(const QString& path)
{
    m_perfLogPath = path;
}

void CsvRecordService::finishRecording(int rows, const QString& dir, const QString& error)
{
    RecorderShared& shared = m_writer->shared();
    shared.recording.store(false);
    shared.writerRunning.store(false);
    shared.count.store(rows);
    m_lastSessionDir = dir;
    m_lastError = error;
    const QString drops = QString::number(shared.queue.drops());
    if (error.isEmpty()) {
        emit recordingFinished(rows, dir, true);
        emit statusMessage(QStringLiteral("CSV 录制结束 rows=%1 drops=%2 dir=%3").arg(QString::number(rows), drops, dir));
        return;
    }
    emit statusMessage(QStringLiteral("CSV 录制失败: %1").arg(error));
    emit recordingFinished(rows, dir, false);
    emit statusMessage(QStringLiteral("CSV 录制未完成 rows=%1 drops=%2 dir=%3").arg(QString::number(rows), drops, dir));
}

} // namespace orv
