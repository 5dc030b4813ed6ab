/*
 * Keeps at most one dump file open and counts the records written to it. start sets m_file only
 * once the header is written, so append and isActive never see a file without one. stop closes the
 * file and logs the count; without an open file, append and stop do nothing.
 */
#include "BodyIkDumpFile.h"

#include "BodyIkDump.h"
#include "DataPaths.h"
#include "ErrorText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace orv {
namespace {

constexpr int kMaxNameTries = 9999;

} // namespace

BodyIkDumpFile::BodyIkDumpFile(LogSink log, WallClock now) : m_log(std::move(log)), m_now(std::move(now)) {}

bool BodyIkDumpFile::start(QString* path, QString* error)
{
    if (m_file) {
        if (path)
            *path = m_file->fileName();
        return true;
    }
    const QString folder = bodyIkDumpFolderPath();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("无法创建文件夹: %1").arg(folder));
        return false;
    }
    // Created only when the name is free (atomically), so an earlier dump of
    // the same second is never truncated.
    const QString stamp = now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString fileName = folder + QStringLiteral("/body_ik_") + stamp + QStringLiteral(".bin");
    auto file = std::make_unique<QFile>(fileName);
    // A failed open moves on to the next suffix only if the name is taken; with no such file (a
    // folder without write permission, say) another name would not help, so it ends at once. When
    // "_9999" is taken too, n has reached 10000 and the search gives up.
    for (int n = 2; !file->open(QIODevice::WriteOnly | QIODevice::NewOnly); ++n) {
        if (!QFileInfo::exists(fileName) || n > kMaxNameTries) {
            setError(error, QStringLiteral("无法创建: %1").arg(fileName));
            return false;
        }
        fileName = folder + QStringLiteral("/body_ik_%1_%2.bin").arg(stamp).arg(n);
        file->setFileName(fileName);
    }
    const QByteArray header = bodyikdump::header();
    if (file->write(header) != header.size()) {
        setError(error, QStringLiteral("无法创建: %1").arg(fileName));
        // Closed before the removal because Windows does not delete an open file; no file with a
        // partial header stays behind.
        file->close();
        QFile::remove(fileName);
        return false;
    }
    m_file = std::move(file);
    m_records = 0;
    if (path)
        *path = fileName;
    m_log(QStringLiteral("[body_ik_dump] 开始: %1").arg(fileName));
    return true;
}

void BodyIkDumpFile::stop()
{
    if (!m_file)
        return;
    // Name and count are copied first: the lines below destroy the file object and zero the count
    // that the log line needs.
    const QString fileName = m_file->fileName();
    const std::int64_t count = m_records;
    m_file->close();
    m_file.reset();
    m_records = 0;
    m_log(QStringLiteral("[body_ik_dump] 停止: %1 帧 → %2").arg(count).arg(fileName));
}

void BodyIkDumpFile::append(const float pico[30][10], bool leftValid, const float left[22][7], bool rightValid,
                            const float right[22][7], const float positions[64][3], const float rotations[64][4])
{
    if (!m_file)
        return;
    const qint64 ms = m_now ? m_now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    const QByteArray record = bodyikdump::record(ms, pico, leftValid, left,
                                                 rightValid, right, positions, rotations);
    // A short write, or -1 on failure, leaves the count as it was.
    if (m_file->write(record) == record.size())
        ++m_records;
}

} // namespace orv
