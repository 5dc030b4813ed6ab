#include "BvhMotionFile.h"

#include "ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace orv {

namespace {

constexpr qint64 kMoveChunk = 1 << 20;
// More than the header and several rows: the rows that make room for the
// header always lie in this much of the file's end.
constexpr qint64 kTailWindow = 1 << 16;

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
    : m_file(path)
{
}

BvhMotionFile::~BvhMotionFile() = default;

bool BvhMotionFile::open(QString* error)
{
    m_bytes = 0;
    m_frames = 0;
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return failWith(error, m_file.errorString());
    return true;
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

bool BvhMotionFile::dropRowsToFit(const HeaderFn& header, qint64 room, qint64* rowBytes, int* frames,
                                  QString* error)
{
    qint64 end = *rowBytes;
    int kept = *frames;
    const qint64 start = std::max<qint64>(0, end - header(kept).size() - kTailWindow);
    if (!m_file.seek(start))
        return failWith(error, m_file.errorString());
    const QByteArray tail = m_file.read(end - start);
    if (tail.size() != end - start)
        return failWith(error, m_file.errorString());
    while (kept > 0 && header(kept).size() + end > room) {
        // The row ending at end has its LF at end - 1; the one before ends at
        // the LF before that.
        const qsizetype lf = end - start >= 2 ? tail.lastIndexOf('\n', end - start - 2) : -1;
        if (lf < 0 && start > 0)
            return failWith(error, QStringLiteral("运动数据行过长"));
        end = lf < 0 ? 0 : start + lf + 1;
        --kept;
    }
    *rowBytes = end;
    *frames = kept;
    return true;
}

bool BvhMotionFile::moveRows(qint64 rowBytes, qint64 by, QString* error)
{
    // From the end backwards, so every chunk is read before anything lands on it.
    QByteArray chunk;
    for (qint64 pos = rowBytes; pos > 0;) {
        const qint64 n = std::min(kMoveChunk, pos);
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
        discard();
        return failWith(error, text);
    };
    if (!m_file.isOpen())
        return fail(QStringLiteral("临时文件未打开"));
    qint64 rowBytes = m_bytes;
    int frames = m_frames;
    QByteArray head = header(frames);
    const qint64 held = m_file.size();
    if (head.size() + rowBytes > held && !makeRoom(head.size() + rowBytes, &why)) {
        // The disk is full: the last rows give their room to the header, so the
        // file needs no more than it already holds.
        if (!dropRowsToFit(header, held, &rowBytes, &frames, &why) || frames == 0)
            return fail(why);
        head = header(frames);
        setError(outNote, QStringLiteral("磁盘空间不足，最后 %1 帧未保留").arg(m_frames - frames));
    }
    if (!moveRows(rowBytes, head.size(), &why))
        return fail(why);
    if (!m_file.seek(0) || !writeAll(m_file, head))
        return fail(m_file.errorString());
    // Also cuts a torn row left by a failed append.
    if (!m_file.resize(head.size() + rowBytes))
        return fail(m_file.errorString());
    // A file system without fsync is no error; one that lost the rows is.
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP)
        return fail(qt_error_string(errno));
    m_file.close();
    if (::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return fail(qt_error_string(errno));
    if (outFrames)
        *outFrames = frames;
    return true;
}

void BvhMotionFile::discard()
{
    m_file.close();
    QFile::remove(m_file.fileName());
}

} // namespace orv
