#include "BvhMotionFile.h"

#include "ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

constexpr qint64 kMoveChunk = 1 << 20;
// More than the header and several rows: the rows that make room for the
// header always lie in this much of the file's end.
constexpr qint64 kTailWindow = 1 << 16;
// The hierarchy of a hand is a few kilobytes; a prefix must end within this.
constexpr qint64 kMaxPrefix = 1 << 16;
constexpr std::string_view kPrefixStart = "HIERARCHY\n";

// A short write says nothing of why; writing the rest gets the reason
// (ENOSPC, EFBIG) into the file's error text.
bool writeAll(QFile& file, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

BvhMotionFile::BvhMotionFile(const QString& path)
    : m_path(path)
{
}

BvhMotionFile::~BvhMotionFile() = default;

bool BvhMotionFile::open(const QByteArray& prefix, QString* error)
{
    m_prefix = 0;
    m_bytes = 0;
    m_frames = 0;
    // Made under a name of its own and renamed once locked and holding its
    // prefix, so no one ever finds a live take's file unlocked.
    const QString fresh = m_path + QLatin1String(kStartSuffix);
    m_file.setFileName(fresh);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return failWith(error, m_file.errorString());
    // Held until the file is finished or the process ends: marks the take live.
    ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
    QString why;
    if (!writeAll(m_file, prefix))
        why = m_file.errorString();
    // What the header needs must survive a crash of the program and of the machine.
    else if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP)
        why = qt_error_string(errno);
    else if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(m_path).constData()) != 0)
        why = qt_error_string(errno);
    if (!why.isEmpty()) {
        m_file.close();
        QFile::remove(fresh);
        return failWith(error, why);
    }
    m_prefix = prefix.size();
    return true;
}

void BvhMotionFile::removeUnfinishedStart(const QString& path)
{
    // Left by a program killed before its take's file held its prefix: no rows.
    QFile fresh(path + QLatin1String(kStartSuffix));
    if (!fresh.open(QIODevice::ReadOnly))
        return;
    if (::flock(fresh.handle(), LOCK_EX | LOCK_NB) == 0)
        QFile::remove(fresh.fileName());
}

BvhMotionFile::Adopted BvhMotionFile::adopt(const RowCheck& wholeRow, QString* error)
{
    m_prefix = 0;
    m_bytes = 0;
    m_frames = 0;
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        if (!m_file.exists())
            return Adopted::Busy;   // finished by its take in the meantime
        setError(error, m_file.errorString());
        return Adopted::Failed;
    }
    if (::flock(m_file.handle(), LOCK_EX | LOCK_NB) != 0) {
        m_file.close();
        return Adopted::Busy;
    }
    // Still the file of that name (a take renames its file away while holding the lock)?
    struct stat mine {}, named {};
    if (::fstat(m_file.handle(), &mine) != 0 || ::stat(QFile::encodeName(m_path).constData(), &named) != 0
        || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev || !S_ISREG(mine.st_mode)) {
        m_file.close();
        return Adopted::Busy;
    }
    const QByteArray head = m_file.read(kMaxPrefix);
    const qsizetype end = head.indexOf(QByteArrayView(kPrefixEnd.data(), qsizetype(kPrefixEnd.size())));
    if (!head.startsWith(QByteArrayView(kPrefixStart.data(), qsizetype(kPrefixStart.size()))) || end < 0) {
        m_file.close();
        return Adopted::NotATake;
    }
    m_prefix = end + qsizetype(kPrefixEnd.size());
    m_adopted = true;
    if (!countWholeRows(wholeRow, error)) {
        m_file.close();
        return Adopted::Failed;
    }
    return Adopted::Ok;
}

bool BvhMotionFile::countWholeRows(const RowCheck& wholeRow, QString* error)
{
    if (!m_file.seek(m_prefix))
        return failWith(error, m_file.errorString());
    QByteArray pending;
    while (true) {
        const QByteArray chunk = m_file.read(kMoveChunk);
        if (chunk.isEmpty())
            return m_file.error() == QFileDevice::NoError || failWith(error, m_file.errorString());
        pending.append(chunk);
        qsizetype from = 0;
        for (qsizetype lf; (lf = pending.indexOf('\n', from)) >= 0; from = lf + 1) {
            // Rows up to the first that is not whole: a kill mid-write tears
            // only the last one, anything else past it is not to be trusted.
            if (!wholeRow(std::string_view(pending.constData() + from, std::size_t(lf - from))))
                return true;
            m_bytes += lf - from + 1;
            ++m_frames;
        }
        pending.remove(0, from);
        if (pending.size() > kTailWindow)
            return true;   // no row is that long
    }
}

bool BvhMotionFile::append(const QByteArray& rows, int frames, QString* error)
{
    if (!m_file.isOpen())
        return failWith(error, QStringLiteral("临时文件未打开"));
    if (!writeAll(m_file, rows))
        return failWith(error, m_file.errorString());
    m_bytes += rows.size();
    m_frames += frames;
    return true;
}

bool BvhMotionFile::makeRoom(qint64 size, QString* error)
{
    // Writing the new end claims the blocks now, so moving the rows later only
    // overwrites blocks the file already holds.
    const qint64 had = m_file.size();
    const QByteArray zeros(size - had, '\0');
    if (m_file.seek(had) && writeAll(m_file, zeros))
        return true;
    setError(error, m_file.errorString());
    m_file.resize(had);   // give back what the short write took
    return false;
}

bool BvhMotionFile::dropRowsToFit(const HeaderFn& header, qint64 room, qint64* rowsEnd, int* frames,
                                  QString* error)
{
    qint64 end = *rowsEnd;
    int kept = *frames;
    const qint64 start = std::max<qint64>(m_prefix, end - header(kept).size() - kTailWindow);
    if (!m_file.seek(start))
        return failWith(error, m_file.errorString());
    const QByteArray tail = m_file.read(end - start);
    if (tail.size() != end - start)
        return failWith(error, m_file.errorString());
    while (kept > 0 && header(kept).size() + end > room) {
        // The row ending at end has its LF at end - 1; the one before ends at
        // the LF before that.
        const qsizetype lf = end - start >= 2 ? tail.lastIndexOf('\n', end - start - 2) : -1;
        if (lf < 0 && start > m_prefix)
            return failWith(error, QStringLiteral("运动数据行过长"));
        end = lf < 0 ? m_prefix : start + lf + 1;
        --kept;
    }
    *rowsEnd = end;
    *frames = kept;
    return true;
}

bool BvhMotionFile::moveRows(qint64 rowsEnd, qint64 by, QString* error)
{
    // From the end backwards, so every chunk is read before anything lands on it.
    QByteArray chunk;
    for (qint64 pos = rowsEnd; pos > m_prefix;) {
        const qint64 n = std::min(kMoveChunk, pos - m_prefix);
        pos -= n;
        if (!m_file.seek(pos))
            return failWith(error, m_file.errorString());
        chunk = m_file.read(n);
        if (chunk.size() != n)
            return failWith(error, m_file.errorString());
        if (!m_file.seek(pos + by) || !writeAll(m_file, chunk))
            return failWith(error, m_file.errorString());
    }
    return true;
}

bool BvhMotionFile::finishAs(const QString& finalPath, const HeaderFn& header, int* outFrames, QString* outNote,
                             QString* error)
{
    setError(outNote, QString());
    QString why;
    auto fail = [&](const QString& text) {
        // An adopted temporary is all that is left of its take: kept for another try.
        if (m_adopted)
            m_file.close();
        else
            discard();
        return failWith(error, text);
    };
    if (!m_file.isOpen())
        return fail(QStringLiteral("临时文件未打开"));
    qint64 rowsEnd = m_prefix + m_bytes;
    int frames = m_frames;
    QByteArray head = header(frames);
    const qint64 held = m_file.size();
    if (head.size() + rowsEnd > held && !makeRoom(head.size() + rowsEnd, &why)) {
        // The disk is full: the last rows give their room to the header, so the
        // file needs no more than it already holds.
        if (!dropRowsToFit(header, held, &rowsEnd, &frames, &why) || frames == 0)
            return fail(why);
        head = header(frames);
        setError(outNote, QStringLiteral("磁盘空间不足，最后 %1 帧未保留").arg(m_frames - frames));
    }
    if (!moveRows(rowsEnd, head.size(), &why))
        return fail(why);
    if (!m_file.seek(m_prefix) || !writeAll(m_file, head))
        return fail(m_file.errorString());
    // Also cuts a torn row left by a failed append.
    if (!m_file.resize(rowsEnd + head.size()))
        return fail(m_file.errorString());
    // A file system without fsync is no error; one that lost the rows is.
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP)
        return fail(qt_error_string(errno));
    // Renamed while still locked: no one adopts the finished file as an orphan.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return fail(qt_error_string(errno));
    m_file.close();
    if (outFrames)
        *outFrames = frames;
    return true;
}

void BvhMotionFile::discard()
{
    m_file.close();
    QFile::remove(m_path);
}

} // namespace orv
