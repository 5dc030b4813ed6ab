// Diagnostic dumps: the raw serial dump folder of the running gloves and the
// "BIK1" body-IK dump file. GUI thread.
#include "AppController.h"

#include "BodyIkDump.h"
#include "DataPaths.h"
#include "ErrorText.h"
#include "HandWorker.h"
#include "WorkerCommands.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace orv {

bool AppController::startRawDump(QString* dir, QString* error)
{
    if (!m_rawDumpDir.isEmpty()) {
        if (dir)
            *dir = m_rawDumpDir;
        return true;
    }
    if (!m_sessions.hasWorker(0) && !m_sessions.hasWorker(1))
        return failWith(error, QStringLiteral("请先开流至少一只手"));
    QString base = m_outputSettings.storageDirectory.trimmed();
    if (base.isEmpty())
        base = dataRootPath();
    if (base.isEmpty())
        return failWith(error, QStringLiteral("未设置保存路径（用户设置 → 文件路径）"));

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"));
    const QDir baseDir(base);
    QString name = QStringLiteral("raw_") + stamp;
    for (int n = 2; baseDir.exists(name); ++n)
        name = QStringLiteral("raw_%1_%2").arg(stamp).arg(n);
    if (!baseDir.mkpath(name))
        return failWith(error, QStringLiteral("无法创建文件夹: %1").arg(baseDir.filePath(name)));
    const QString folder = QFileInfo(baseDir.filePath(name)).absoluteFilePath();

    QStringList files;
    forEachWorker(m_sessions, [&](HandWorker* worker) {
        // Bounded: a stalled or ended worker does not freeze the GUI thread.
        const std::optional<QString> path = HandWorker::startRawDumpBlocking(worker, folder, stamp);
        if (path && !path->isEmpty())
            files.append(*path);
    });
    if (files.isEmpty()) {
        QDir().rmdir(folder);
        return failWith(error, QStringLiteral("开流尚未完成，无法保存原始数据"));
    }
    m_rawDumpDir = folder;
    if (dir)
        *dir = folder;
    log(QStringLiteral("[raw_dump] 开始: %1").arg(folder));
    emit serialRawDumpChanged(true);
    return true;
}

void AppController::stopRawDump()
{
    if (m_rawDumpDir.isEmpty())
        return;
    const QString folder = m_rawDumpDir;
    m_rawDumpDir.clear();
    forEachWorker(m_sessions, [](HandWorker* worker) {
        QMetaObject::invokeMethod(worker, [worker] { worker->stopRawDump(); }, Qt::QueuedConnection);
    });
    log(QStringLiteral("[raw_dump] 停止: %1").arg(folder));
    emit serialRawDumpChanged(false);
}

bool AppController::startBodyIkDump(QString* path, QString* error)
{
    if (m_bodyIkDump) {
        if (path)
            *path = m_bodyIkDump->fileName();
        return true;
    }
    const QString folder = appDirPath() + QStringLiteral("/body_ik_dumps");
    QDir().mkpath(folder);
    const QString fileName = folder + QStringLiteral("/body_ik_")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
                             + QStringLiteral(".bin");
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, QStringLiteral("无法创建: %1").arg(fileName));
        return false;
    }
    const QByteArray header = bodyikdump::header();
    if (file->write(header) != header.size()) {
        setError(error, QStringLiteral("无法创建: %1").arg(fileName));
        file->close();
        QFile::remove(fileName);
        return false;
    }
    m_bodyIkDump = std::move(file);
    m_bodyIkDumpRecords = 0;
    if (path)
        *path = fileName;
    log(QStringLiteral("[body_ik_dump] 开始: %1").arg(fileName));
    return true;
}

void AppController::stopBodyIkDump()
{
    if (!m_bodyIkDump)
        return;
    const QString fileName = m_bodyIkDump->fileName();
    const std::int64_t count = m_bodyIkDumpRecords;
    m_bodyIkDump->close();
    m_bodyIkDump.reset();
    m_bodyIkDumpRecords = 0;
    log(QStringLiteral("[body_ik_dump] 停止: %1 帧 → %2").arg(count).arg(fileName));
}

void AppController::appendBodyIkDumpRecord(const float pico[30][10], bool leftValid, const float left[22][7],
                                           bool rightValid, const float right[22][7],
                                           const float positions[64][3], const float rotations[64][4])
{
    if (!m_bodyIkDump)
        return;
    const QByteArray record = bodyikdump::record(QDateTime::currentMSecsSinceEpoch(), pico, leftValid, left,
                                                 rightValid, right, positions, rotations);
    // A diagnostic file: a failed write costs the record (not counted), never the step.
    if (m_bodyIkDump->write(record) == record.size())
        ++m_bodyIkDumpRecords;
}

} // namespace orv
