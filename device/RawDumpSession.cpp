/*
 * Runs one raw dump across the current hand workers: start() makes a fresh folder and asks each
 * worker to dump into it, and stop() asks the workers to end. m_dir is the run state: while it is
 * set, another start() returns the same folder, and once it is empty stop() does nothing.
 */
#include "RawDumpSession.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace orv {

RawDumpSession::RawDumpSession(Workers workers, LogSink log, QObject* parent)
    : QObject(parent), m_workers(std::move(workers)), m_log(std::move(log))
{
}

bool RawDumpSession::start(const QString& storageDirectory, QString* dir, QString* error)
{
    if (!m_dir.isEmpty()) {
        if (dir)
            *dir = m_dir;
        return true;
    }
    const std::vector<HandWorker*> workers = m_workers();
    if (workers.empty())
        return failWith(error, QStringLiteral("请先开流至少一只手"));
    QString base = storageDirectory.trimmed();
    if (base.isEmpty())
        base = dataRootPath();
    if (base.isEmpty())
        return failWith(error, QStringLiteral("未设置保存路径（用户设置 → 文件路径）"));

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"));
    const QDir baseDir(base);
    QString name = QStringLiteral("raw_") + stamp;
    // The stamp has minute resolution, so a second dump in the same minute gets the suffix _2, the
    // next _3.
    for (int n = 2; baseDir.exists(name); ++n)
        name = QStringLiteral("raw_%1_%2").arg(stamp).arg(n);
    if (!baseDir.mkpath(name))
        return failWith(error, QStringLiteral("无法创建文件夹: %1").arg(baseDir.filePath(name)));
    const QString folder = QFileInfo(baseDir.filePath(name)).absoluteFilePath();

    QStringList files;
    for (HandWorker* worker : workers) {
        // Bounded: a stalled or ended worker does not freeze the GUI thread.
        const std::optional<QString> path = HandWorkerCalls::startRawDumpBlocking(worker, folder, stamp);
        if (path && !path->isEmpty())
            files.append(*path);
    }
    // One file is enough to go on. With none, the new folder is removed again; rmdir deletes it
    // only if it is empty.
    if (files.isEmpty()) {
        QDir().rmdir(folder);
        return failWith(error, QStringLiteral("开流尚未完成，无法保存原始数据"));
    }
    m_dir = folder;
    if (dir)
        *dir = folder;
    m_log(QStringLiteral("[raw_dump] 开始: %1").arg(folder));
    emit changed(true);
    return true;
}

void RawDumpSession::stop()
{
    if (m_dir.isEmpty())
        return;
    const QString folder = m_dir;
    // Cleared before the signal, so a stop() called from a slot of changed() returns at once.
    m_dir.clear();
    // Queued to each worker's thread: the log line and the signal below do not wait for the
    // workers to stop.
    for (HandWorker* worker : m_workers())
        QMetaObject::invokeMethod(worker, [worker] { worker->stopRawDump(); }, Qt::QueuedConnection);
    m_log(QStringLiteral("[raw_dump] 停止: %1").arg(folder));
    emit changed(false);
}

} // namespace orv
