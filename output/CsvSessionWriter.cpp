#include "CsvSessionWriter.h"

#include "ErrorText.h"
#include "OutputLog.h"
#include "RecordingSessionFolder.h"
#include "RecordNumberText.h"

#include <QDir>
#include <QJsonArray>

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
    return openInFolder(dir, error);
}

bool CsvSessionWriter::openInFolder(const QString& sessionDir, QString* error)
{
    if (m_open)
        close(nullptr);
    m_error.clear();
    m_sessionDir = QDir(sessionDir).absolutePath();
    m_rows = 0;
    m_seq = 0;
    m_flagsUnion = 0;
    m_left.clear();
    m_right.clear();

    QString why;
    if (!writeJsonFileAtomically(QDir(m_sessionDir).filePath(QStringLiteral("session.json")),
                                 sessionJson(QDateTime::currentDateTime()), &why)) {
        qCCritical(lcOutput) << "open failed:" << "session.json" << why;
        setError(error, why);
        return false;
    }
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
            setError(error, text);
            return false;
        }
        m_slots[i].file = std::move(file);
        m_slots[i].buffer.clear();
    }
    m_slots[0].buffer.append(positionHeader());
    m_slots[1].buffer.append(orientationHeader());
    m_slots[2].buffer.append(tipsHeader());
    m_open = true;
    if (!flushBuffers()) {
        setError(error, m_error);
        closeFiles();
        m_open = false;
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
    if (!m_open)
        return;
    row.outputSeq = ++m_seq;
    m_flagsUnion |= row.flags;
    appendPositionLine(m_slots[0].buffer, row);
    appendOrientationLine(m_slots[1].buffer, row);
    appendTipsLine(m_slots[2].buffer, row);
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
    for (int i = 0; i < 3; ++i) {
        Slot& s = m_slots[i];
        if (s.buffer.isEmpty() || !s.file)
            continue;
        if (failed()) {
            // After a failed write nothing more is appended, so the files end
            // at the last complete write instead of gaining holes.
            s.buffer.resize(0);
            continue;
        }
        const qint64 n = s.file->write(s.buffer);
        if (n != s.buffer.size()) {
            // A short write leaves no errno behind; say what happened instead.
            const QString why = n >= 0 ? QStringLiteral("只写入了 %1/%2 字节（磁盘已满？）").arg(n).arg(s.buffer.size())
                                       : s.file->errorString();
            fail(QStringLiteral("写入 %1 失败: %2").arg(QLatin1String(kFileNames[i]), why));
            qCCritical(lcOutput) << "write failed:" << kFileNames[i] << why;
        }
        s.buffer.resize(0);   // keeps the allocation: clear() would free it
    }
    return !failed();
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
        if (!writeSessionJson() && !failed())
            fail(QStringLiteral("无法写入 session.json"));
        m_open = false;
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
