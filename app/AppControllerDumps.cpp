// Diagnostic dumps: the raw serial dump folder of the running gloves and the
// "BIK1" body-IK dump file. GUI thread.
#include "AppController.h"

#include "DataPaths.h"
#include "HandWorker.h"
#include "WorkerCommands.h"

#include <QDateTime>
#include <QDir>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <optional>

namespace orv {

namespace {

constexpr std::uint32_t kBodyDumpMagic = 0x314B4942u;   // "BIK1"

void appendU32(QByteArray* out, std::uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out->append(b, 4);
}

void appendFloats(QByteArray* out, const float* values, int count)
{
    for (int i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        appendU32(out, bits);
    }
}

} // namespace

bool AppController::startRawDump(QString* dir, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!m_rawDumpDir.isEmpty()) {
        if (dir)
            *dir = m_rawDumpDir;
        return true;
    }
    if (!m_sessions.hasWorker(0) && !m_sessions.hasWorker(1))
        return fail(QStringLiteral("请先开流至少一只手"));
    QString base = m_outputSettings.storageDirectory.trimmed();
    if (base.isEmpty())
        base = dataRootPath();
    if (base.isEmpty())
        return fail(QStringLiteral("未设置保存路径（用户设置 → 文件路径）"));

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm"));
    const QDir baseDir(base);
    QString name = QStringLiteral("raw_") + stamp;
    for (int n = 2; baseDir.exists(name); ++n)
        name = QStringLiteral("raw_%1_%2").arg(stamp).arg(n);
    if (!baseDir.mkpath(name))
        return fail(QStringLiteral("无法创建文件夹: %1").arg(baseDir.filePath(name)));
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
        return fail(QStringLiteral("开流尚未完成，无法保存原始数据"));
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
        if (error)
            *error = QStringLiteral("无法创建: %1").arg(fileName);
        return false;
    }
    QByteArray header;
    for (std::uint32_t v : {kBodyDumpMagic, 1u, 64u, 30u, 10u, 22u, 7u})
        appendU32(&header, v);
    if (file->write(header) != header.size()) {
        if (error)
            *error = QStringLiteral("无法创建: %1").arg(fileName);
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
    QByteArray record;
    record.reserve(4240);
    char ms[8];
    qToLittleEndian<qint64>(QDateTime::currentMSecsSinceEpoch(), ms);
    record.append(ms, 8);
    record.append(static_cast<char>(leftValid ? 1 : 0));
    record.append(static_cast<char>(rightValid ? 1 : 0));
    record.append(6, '\0');
    appendFloats(&record, &pico[0][0], 30 * 10);
    appendFloats(&record, &left[0][0], 22 * 7);
    appendFloats(&record, &right[0][0], 22 * 7);
    appendFloats(&record, &positions[0][0], 64 * 3);
    appendFloats(&record, &rotations[0][0], 64 * 4);
    // A diagnostic file: a failed write costs the record (not counted), never the step.
    if (m_bodyIkDump->write(record) == record.size())
        ++m_bodyIkDumpRecords;
}

} // namespace orv
