/*
 * Runs a CSV take on the writer thread. startRecording() copies the settings into a lambda around
 * runWriter(), which opens the session, then repeatedly takes queued frames, converts them to rows
 * and flushes the buffers, until a write fails or a stop is requested and the queue is empty.
 * RecorderShared carries the queue, the recording flag, the row count and the coordinate mode
 * between the threads.
 */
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

// 8 ms, in nanoseconds to match nsecsElapsed().
constexpr std::int64_t kSlowPassNs = 8'000'000;
constexpr qint64 kFlushIntervalMs = 500;
// Frames are collected on this timed wait (a push does not wake the writer).
constexpr auto kIdleWait = std::chrono::milliseconds(20);

RecorderTake runWriter(RecorderShared& shared, const QString& storageDir, const QString& perfLogPath,
                       const std::function<void(const QString&)>& onOpened)
{
    RecorderTake result;
    CsvSessionWriter writer;
    // On failure the result carries only the error: onOpened is not called and dir stays empty.
    if (!writer.open(storageDir, QDateTime::currentDateTime(), &result.error))
        return result;
    // A stop that came while the files were being opened keeps frames out.
    shared.recording.store(!shared.queue.stopRequested());
    onOpened(writer.sessionDir());

    std::vector<HandFrameSnapshot> batch;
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
            // Read once per batch, so the frames of one batch share a mode and a change applies
            // from the next batch.
            const int mode = shared.coordMode.load();
            for (const HandFrameSnapshot& snap : batch)
                writer.addRow(makeCsvRow(makeRootRelativeFrame(snap, mode)));
            batch.clear();
            shared.count.store(writer.rowsWritten());
        }
        // Besides the first pass and the 500 ms interval, a full buffer forces a flush, so a burst
        // does not wait for the timer.
        if (firstPass || !sinceFlush.isValid() || sinceFlush.elapsed() >= kFlushIntervalMs
            || writer.anyBufferFull()) {
            writer.flushBuffers();
            sinceFlush.start();
            firstPass = false;
        }
        const qint64 passNs = pass.nsecsElapsed();
        if (passNs > kSlowPassNs && !perfLogPath.isEmpty())
            appendSlowPassEntry(perfLogPath, QDateTime::currentDateTime(), passNs / 1000, writer.lastOutputSeq());
        // A failed write ends the take at once; the files keep what was written.
        if (writer.failed())
            break;
        // Both conditions are needed: a stop alone would lose the frames still queued.
        if (shared.queue.stopRequested() && shared.queue.empty())
            break;
        // Sleeps only after an empty pass, so a backlog is drained without delay.
        if (!took)
            shared.queue.waitForFrames(kIdleWait);
    }
    shared.recording.store(false);
    // The count is stored again after this call, so that rows it writes are included.
    writer.writePairedRows(true);
    shared.count.store(writer.rowsWritten());
    writer.close(&result.error);
    result.count = writer.rowsWritten();
    // A take without a row leaves nothing behind.
    if (!writer.removedEmptySession())
        result.dir = writer.sessionDir();
    return result;
}

} // namespace

// Opens the file anew for each entry and gives up silently if that fails, so logging cannot end a
// take. A pass of 12,500,000 ns at sequence 345 is logged as "us=12500 seq=345".
void appendSlowPassEntry(const QString& path, const QDateTime& at, qint64 passUs, std::uint64_t seq)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QByteArray line = at.toString(Qt::ISODateWithMs).toUtf8();
    line.append(" drain iter slow us=");
    line.append(QByteArray::number(passUs));
    line.append(" seq=");
    line.append(QByteArray::number(qulonglong(seq)));
    line.append('\n');
    f.write(line);
}

CsvRecordService::CsvRecordService(QObject* parent)
    : RecorderService({QStringLiteral("CSV"), QStringLiteral("rows"), QStringLiteral("录制失败：存储目录未设置"), true},
                      parent)
{
}

void CsvRecordService::startRecording()
{
    const QString storage = outputDir();
    QString perfLog = m_perfLogPath;
    // applicationDirPath() needs an application object. Without one, and with no path set, perfLog
    // stays empty and slow passes are not logged.
    if (perfLog.isEmpty() && QCoreApplication::instance())
        perfLog = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("perf_log.txt"));
    // Captured by value: the writer thread works on its own copies, and later setter calls affect
    // only the next take.
    startWriter([storage, perfLog](RecorderShared& sh, const OpenedFn& opened) {
        return runWriter(sh, storage, perfLog, opened);
    });
}

void CsvRecordService::setPerfLogPath(const QString& path)
{
    m_perfLogPath = path;
}

} // namespace orv
