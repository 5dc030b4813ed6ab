#include "CsvSessionWriter.h"

#include "ErrorText.h"
#include "OutputLog.h"
#include "RecordingSessionFolder.h"
#include "RecordNumberText.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

constexpr int kDecimals = 6;
const char* const kFileNames[3] = {"joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv"};
const char* const kTipNames[kCsvTips] = {"thumb", "index", "middle", "ring", "pinky", "forearm"};
const char kHands[2] = {'L', 'R'};
// A hand more than this many rows ahead of the other is written alone.
constexpr std::size_t kMaxPendingRows = 3;

// A line is formatted straight into the buffer: room for the longest
// possible line is made once, numbers are written without per-field checks,
// and the buffer is cut back to what was written.
class LineCursor {
public:
    LineCursor(QByteArray& out, int fields)
        : m_out(out), m_start(out.size())
    {
        out.resize(m_start + qsizetype(fields) * (kMaxFixed6Bytes + 1));
        m_p = out.data() + m_start;
    }
    ~LineCursor()
    {
        m_p[-1] = '\n';   // the last field's comma becomes the line end
        m_out.resize(m_p - m_out.constData());
    }
    void number(float v)
    {
        m_p = writeFixed6(m_p, v);
        *m_p++ = ',';
    }
    void uint(std::uint64_t v)
    {
        m_p = writeUInt(m_p, v);
        *m_p++ = ',';
    }
    void sint(std::int64_t v)
    {
        m_p = writeInt(m_p, v);
        *m_p++ = ',';
    }
    void text(const char* s, std::size_t n)
    {
        std::memcpy(m_p, s, n);
        m_p += n;
    }

private:
    QByteArray& m_out;
    qsizetype m_start;
    char* m_p;
};

void endLine(QByteArray& line)
{
    line.back() = '\n';   // the last field's comma becomes the line end
}

void appendJointName(QByteArray& out, char hand, int joint, const char* suffix)
{
    out.append(hand);
    out.append("_j");
    out.append(char('0' + joint / 10));
    out.append(char('0' + joint % 10));
    out.append(suffix);
    out.append(',');
}

} // namespace

CsvSessionWriter::CsvSessionWriter()
{
    for (Slot& s : m_slots)
        s.buffer.reserve(kBufferBytes + 65536);   // a full buffer still takes one more line of each file
}

CsvSessionWriter::~CsvSessionWriter()
{
    if (m_open)
        close(nullptr);
}

QByteArray CsvSessionWriter::positionHeader()
{
    QByteArray h("timestamp_ns,output_seq,frame_index,flags,");
    for (char c : kHands) {
        for (int j = 0; j < kCsvJoints; ++j) {
            for (const char* axis : {"_pos_x", "_pos_y", "_pos_z"})
                appendJointName(h, c, j, axis);
        }
    }
    endLine(h);
    return h;
}

QByteArray CsvSessionWriter::orientationHeader()
{
    QByteArray h("timestamp_ns,output_seq,");
    for (char c : kHands) {
        for (int j = 0; j < kCsvJoints; ++j) {
            for (const char* comp : {"_quat_w", "_quat_x", "_quat_y", "_quat_z"})
                appendJointName(h, c, j, comp);
        }
    }
    endLine(h);
    return h;
}

QByteArray CsvSessionWriter::tipsHeader()
{
    QByteArray h("timestamp_ns,output_seq,");
    for (char c : kHands) {
        for (const char* tip : kTipNames) {
            for (const char* field : {"_pos_x", "_pos_y", "_pos_z", "_quat_w", "_quat_x", "_quat_y", "_quat_z"}) {
                h.append(c);
                h.append("_tip_");
                h.append(tip);
                h.append(field);
                h.append(',');
            }
        }
    }
    endLine(h);
    return h;
}

void CsvSessionWriter::appendPositionLine(QByteArray& out, const CsvRow& row)
{
    LineCursor line(out, kPositionColumns);
    line.uint(row.timestampNs);
    line.uint(row.outputSeq);
    line.sint(row.frameIndex);
    line.sint(row.flags);
    for (const JointPose* hand : {row.left, row.right}) {
        for (int j = 0; j < kCsvJoints; ++j) {
            for (int k = 0; k < 3; ++k)
                line.number(hand[j].pos[k]);
        }
    }
}

void CsvSessionWriter::appendOrientationLine(QByteArray& out, const CsvRow& row)
{
    LineCursor line(out, kOrientationColumns);
    line.uint(row.timestampNs);
    line.uint(row.outputSeq);
    for (const JointPose* hand : {row.left, row.right}) {
        for (int j = 0; j < kCsvJoints; ++j) {
            for (int k = 0; k < 4; ++k)
                line.number(hand[j].quat[k]);
        }
    }
}

void CsvSessionWriter::appendTipsLine(QByteArray& out, const CsvRow& row)
{
    static constexpr char kAbsentTip[] = "nan,nan,nan,nan,nan,nan,nan,";
    LineCursor line(out, kTipsColumns);
    line.uint(row.timestampNs);
    line.uint(row.outputSeq);
    for (const CsvTip* tips : {row.leftTips, row.rightTips}) {
        for (int t = 0; t < kCsvTips; ++t) {
            if (!tips[t].valid) {
                line.text(kAbsentTip, sizeof kAbsentTip - 1);
                continue;
            }
            for (int k = 0; k < 3; ++k)
                line.number(tips[t].pos[k]);
            for (int k = 0; k < 4; ++k)
                line.number(tips[t].quat[k]);
        }
    }
}

bool CsvSessionWriter::open(const QString& storageDir, const QDateTime& startedAt, QString* error)
{
    if (m_open)
        close(nullptr);
    m_error.clear();
    QString dir;
    QString why;
    if (!createSessionFolder(storageDir, startedAt, &dir, &why)) {
        qCCritical(lcOutput) << "mkdir failed:" << storageDir << why;
        setError(error, why);
        return false;
    }
    return openSession(dir, true, error);
}

bool CsvSessionWriter::openInFolder(const QString& sessionDir, QString* error)
{
    if (m_open)
        close(nullptr);
    return openSession(sessionDir, false, error);
}

bool CsvSessionWriter::openSession(const QString& sessionDir, bool madeFolder, QString* error)
{
    m_error.clear();
    m_sessionDir = QDir(sessionDir).absolutePath();
    m_rows = 0;
    m_seq = 0;
    m_lastTimestampNs = 0;
    m_flagsUnion = 0;
    m_flagsOnDisk = 0;
    m_bufferedFlags.clear();
    m_madeFolder = madeFolder;
    m_madeFiles.clear();
    m_removedEmpty = false;
    m_left.clear();
    m_right.clear();

    QString why;
    if (!writeJsonFileAtomically(QDir(m_sessionDir).filePath(QStringLiteral("session.json")),
                                 sessionJson(QDateTime::currentDateTime()), &why)) {
        qCCritical(lcOutput) << "open failed:" << "session.json" << why;
        setError(error, why);
        removeEmptySession();
        return false;
    }
    m_madeFiles << QStringLiteral("session.json");
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(m_sessionDir).filePath(QLatin1String(kFileNames[i]));
        auto file = std::make_unique<QFile>(path);
        // Our own 256 KiB buffers batch the writes; unbuffered so that a write
        // error shows at the write that failed.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            qCCritical(lcOutput) << "open failed:" << kFileNames[i] << file->errorString();
            const QString text = QStringLiteral("无法创建 %1: %2")
                                     .arg(QDir::toNativeSeparators(path), file->errorString());
            closeFiles();
            removeEmptySession();
            setError(error, text);
            return false;
        }
        m_madeFiles << QLatin1String(kFileNames[i]);
        m_slots[i].file = std::move(file);
        m_slots[i].buffer.clear();
        m_slots[i].fileBytes = 0;
        m_slots[i].rowEnds.clear();
    }
    m_slots[0].buffer.append(positionHeader());
    m_slots[1].buffer.append(orientationHeader());
    m_slots[2].buffer.append(tipsHeader());
    for (Slot& s : m_slots)
        s.headBytes = s.buffer.size();
    m_open = true;
    if (!flushBuffers()) {
        setError(error, m_error);
        closeFiles();
        m_open = false;
        removeEmptySession();
        return false;
    }
    return true;
}

void CsvSessionWriter::addRow(const CsvRow& row)
{
    if (row.flags & 1)
        m_left.push_back(row);
    else if (row.flags & 2)
        m_right.push_back(row);
    writePairedRows(false);
}

void CsvSessionWriter::writePairedRows(bool flushAll)
{
    while (!m_left.empty() && !m_right.empty()) {
        writeRow(pairCsvRows(m_left.front(), m_right.front()));
        m_left.pop_front();
        m_right.pop_front();
    }
    for (std::deque<CsvRow>* list : {&m_left, &m_right}) {
        while (list->size() > kMaxPendingRows) {
            writeRow(list->front());
            list->pop_front();
        }
    }
    if (flushAll) {
        for (std::deque<CsvRow>* list : {&m_left, &m_right}) {
            while (!list->empty()) {
                writeRow(list->front());
                list->pop_front();
            }
        }
    }
}

void CsvSessionWriter::writeRow(CsvRow row)
{
    // After a failed write the files end at their last common row.
    if (!m_open || failed())
        return;
    // A hand that fell more than three rows behind was written alone; its late
    // rows, or a pair taking the older of two stamps, would then step back in
    // time. Rows keep the order they are written in, so their time does too.
    row.timestampNs = std::max(row.timestampNs, m_lastTimestampNs);
    m_lastTimestampNs = row.timestampNs;
    row.outputSeq = ++m_seq;
    m_flagsUnion |= row.flags;
    appendPositionLine(m_slots[0].buffer, row);
    appendOrientationLine(m_slots[1].buffer, row);
    appendTipsLine(m_slots[2].buffer, row);
    for (Slot& s : m_slots)
        s.rowEnds.push_back(s.buffer.size());
    m_bufferedFlags.push_back(row.flags);
    ++m_rows;
}

bool CsvSessionWriter::anyBufferFull() const
{
    for (const Slot& s : m_slots) {
        if (s.buffer.size() >= kBufferBytes)
            return true;
    }
    return false;
}

bool CsvSessionWriter::flushBuffers()
{
    if (!m_open)
        return !failed();
    if (failed()) {
        for (Slot& s : m_slots) {
            s.buffer.resize(0);
            s.rowEnds.clear();
        }
        m_bufferedFlags.clear();
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        Slot& s = m_slots[i];
        if (s.buffer.isEmpty() || !s.file)
            continue;
        const qint64 n = s.file->write(s.buffer);
        if (n != s.buffer.size()) {
            // A short write leaves no errno behind; say what happened instead.
            const QString why = n >= 0 ? QStringLiteral("只写入了 %1/%2 字节（磁盘已满？）").arg(n).arg(s.buffer.size())
                                       : s.file->errorString();
            qCCritical(lcOutput) << "write failed:" << kFileNames[i] << why;
            fail(QStringLiteral("写入 %1 失败: %2").arg(QLatin1String(kFileNames[i]), why));
            // Some bytes may have reached the file even when write() gave up.
            const qint64 reached = std::max<qint64>(n, s.file->size() - s.fileBytes);
            cutBackAfterFailedWrite(i, std::clamp<qint64>(reached, 0, s.buffer.size()));
            return false;
        }
    }
    for (Slot& s : m_slots) {
        s.fileBytes += s.buffer.size();
        s.buffer.resize(0);   // keeps the allocation: clear() would free it
        s.headBytes = 0;
        s.rowEnds.clear();
    }
    for (std::uint8_t f : m_bufferedFlags)
        m_flagsOnDisk |= f;
    m_bufferedFlags.clear();
    return true;
}

qsizetype CsvSessionWriter::bufferedBytes(const Slot& s, int rows) const
{
    return rows > 0 ? s.rowEnds[std::size_t(rows - 1)] : s.headBytes;
}

void CsvSessionWriter::cutBackAfterFailedWrite(int failedSlot, qint64 reached)
{
    // Rows of this flush that reached the failed file whole.
    const bool headerFlush = m_slots[failedSlot].headBytes > 0;
    const std::vector<qsizetype>& ends = m_slots[failedSlot].rowEnds;
    int kept = int(std::upper_bound(ends.begin(), ends.end(), qsizetype(reached)) - ends.begin());
    // The files after it have none of this flush yet: give them the same rows
    // if there is still room (often there is in the last block of a file).
    for (int i = failedSlot + 1; i < 3 && kept > 0; ++i) {
        Slot& s = m_slots[i];
        const qint64 n = s.file->write(s.buffer.constData(), bufferedBytes(s, kept));
        const qint64 got = std::clamp<qint64>(std::max<qint64>(n, s.file->size() - s.fileBytes), 0, s.buffer.size());
        kept = int(std::upper_bound(s.rowEnds.begin(), s.rowEnds.end(), qsizetype(got)) - s.rowEnds.begin());
    }
    // Cut every file back to the rows all three hold: same row count, no torn
    // last line. Shrinking needs no room on the disk.
    for (int i = 0; i < 3; ++i) {
        Slot& s = m_slots[i];
        // Never longer than what reached the file (a header cut short stays short).
        const qint64 size = std::min(s.fileBytes + bufferedBytes(s, kept), s.file->size());
        if (!s.file->resize(size))
            qCCritical(lcOutput) << "truncate failed:" << kFileNames[i] << s.file->errorString();
        s.fileBytes = size;
        s.buffer.resize(0);
        s.headBytes = 0;
        s.rowEnds.clear();
    }
    for (int r = 0; r < kept; ++r)
        m_flagsOnDisk |= m_bufferedFlags[std::size_t(r)];
    m_rows -= int(m_bufferedFlags.size()) - kept;
    m_flagsUnion = m_flagsOnDisk;
    m_bufferedFlags.clear();
    if (!headerFlush)
        m_error += QStringLiteral("；三个文件已截回到完整的 %1 行").arg(m_rows);
}

bool CsvSessionWriter::close(QString* error)
{
    if (m_open) {
        writePairedRows(true);
        flushBuffers();
        for (int i = 0; i < 3; ++i) {
            QFile* f = m_slots[i].file.get();
            if (f && !failed() && f->error() != QFileDevice::NoError)
                fail(QStringLiteral("写入 %1 失败: %2").arg(QLatin1String(kFileNames[i]), f->errorString()));
        }
        closeFiles();
        m_open = false;
        if (m_rows == 0)
            removeEmptySession();
        else if (!writeSessionJson() && !failed())
            fail(QStringLiteral("无法写入 session.json"));
    }
    m_left.clear();
    m_right.clear();
    setError(error, m_error);
    return !failed();
}

void CsvSessionWriter::closeFiles()
{
    for (Slot& s : m_slots) {
        if (s.file) {
            s.file->close();
            s.file.reset();
        }
        s.buffer.clear();
    }
}

void CsvSessionWriter::removeEmptySession()
{
    // Only what this writer made: the three files, the manifest, and the
    // folder when it is ours and nothing else is in it.
    const QDir dir(m_sessionDir);
    for (const QString& name : std::as_const(m_madeFiles))
        QFile::remove(dir.filePath(name));
    m_madeFiles.clear();
    if (m_madeFolder)
        QDir().rmdir(m_sessionDir);
    m_removedEmpty = true;
}

bool CsvSessionWriter::writeSessionJson()
{
    QString why;
    if (writeJsonFileAtomically(QDir(m_sessionDir).filePath(QStringLiteral("session.json")),
                                sessionJson(QDateTime::currentDateTime()), &why))
        return true;
    qCCritical(lcOutput) << "session.json:" << why;
    return false;
}

void CsvSessionWriter::fail(const QString& error)
{
    if (m_error.isEmpty())
        m_error = error;
}

QJsonObject CsvSessionWriter::sessionJson(const QDateTime& now) const
{
    QJsonObject o;
    o.insert(QStringLiteral("format_version"), QStringLiteral("3"));
    o.insert(QStringLiteral("started_wall_local"), now.toString(Qt::ISODate));
    o.insert(QStringLiteral("nominal_hz"), 120);
    o.insert(QStringLiteral("delay_ns"), 25000000);
    o.insert(QStringLiteral("position_decimal_places"), kDecimals);
    o.insert(QStringLiteral("quaternion_decimal_places"), kDecimals);
    QJsonArray files;
    for (const char* name : kFileNames)
        files.append(QLatin1String(name));
    o.insert(QStringLiteral("files"), files);
    if (m_rows > 0) {
        const char* mode = m_flagsUnion == 1 ? "left" : m_flagsUnion == 2 ? "right" : "both";
        o.insert(QStringLiteral("hand_mode"), QLatin1String(mode));
    }
    return o;
}

} // namespace orv
