#include "BvhSessionWriter.h"

#include "ErrorText.h"
#include "HandId.h"
#include "RecordingSessionFolder.h"
#include "RecordNumberText.h"

#include <QDir>
#include <QJsonArray>
#include <QSaveFile>

namespace orv {

namespace {

const char* const kHandFiles[2] = {"left_hand.bvh", "right_hand.bvh"};
constexpr int kDecimals = 6;
constexpr double kFrameTime = 1.0 / 120.0;

void appendValue(QByteArray& out, double v)
{
    appendFixed(out, v, kDecimals);
}

void writeJoint(QByteArray& out, const BvhFrame& f, int joint, int indent)
{
    const QByteArray pad(indent, ' ');
    const int parent = kBvhJointParents[joint];
    out.append(pad).append(parent < 0 ? "ROOT " : "JOINT ").append(kBvhJointNames[joint]).append('\n');
    out.append(pad).append("{\n");
    double offset[3];
    if (parent < 0) {
        for (int k = 0; k < 3; ++k)
            offset[k] = f.pos[joint][k] * 100.0;
    } else {
        // The bone in its parent's frame, centimetres.
        const double d[3] = {f.pos[joint][0] - f.pos[parent][0], f.pos[joint][1] - f.pos[parent][1],
                             f.pos[joint][2] - f.pos[parent][2]};
        const double* R = f.rot[parent];
        for (int k = 0; k < 3; ++k)
            offset[k] = (R[0 * 3 + k] * d[0] + R[1 * 3 + k] * d[1] + R[2 * 3 + k] * d[2]) * 100.0;
    }
    out.append(pad).append("  OFFSET ");
    for (int k = 0; k < 3; ++k) {
        appendValue(out, offset[k]);
        out.append(k < 2 ? ' ' : '\n');
    }
    if (parent < 0)
        out.append(pad).append("  CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n");
    else
        out.append(pad).append("  CHANNELS 3 Zrotation Yrotation Xrotation\n");
    bool hasChild = false;
    for (int c = 0; c < kBvhJoints; ++c) {
        if (kBvhJointParents[c] == joint) {
            hasChild = true;
            writeJoint(out, f, c, indent + 2);
        }
    }
    if (!hasChild) {
        out.append(pad).append("  End Site\n");
        out.append(pad).append("  {\n");
        out.append(pad).append("    OFFSET 0.000000 0.000000 0.000000\n");
        out.append(pad).append("  }\n");
    }
    out.append(pad).append("}\n");
}

} // namespace

BvhSessionWriter::BvhSessionWriter() = default;

BvhSessionWriter::~BvhSessionWriter()
{
    for (Track& t : m_tracks) {
        if (t.motion)
            t.motion->close();
    }
}

QByteArray BvhSessionWriter::hierarchyText(const BvhFrame& first)
{
    QByteArray out("HIERARCHY\n");
    writeJoint(out, first, 0, 0);
    return out;
}

void BvhSessionWriter::appendMotionLine(QByteArray& out, const BvhFrame& f)
{
    for (int k = 0; k < 3; ++k) {
        appendValue(out, f.pos[0][k] * 100.0);
        out.append(' ');
    }
    for (int j = 0; j < kBvhJoints; ++j) {
        appendValue(out, f.eulerDeg[j][2]);
        out.append(' ');
        appendValue(out, f.eulerDeg[j][1]);
        out.append(' ');
        appendValue(out, f.eulerDeg[j][0]);
        out.append(j + 1 < kBvhJoints ? ' ' : '\n');
    }
}

QJsonObject BvhSessionWriter::sessionJson(const QDateTime& now, const QStringList& files)
{
    QJsonObject o;
    o.insert(QStringLiteral("format_version"), QStringLiteral("1"));
    o.insert(QStringLiteral("started_wall_local"), now.toString(Qt::ISODate));
    o.insert(QStringLiteral("nominal_hz"), 120);
    o.insert(QStringLiteral("frame_time_sec"), kFrameTime);
    o.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    return o;
}

void BvhSessionWriter::reset()
{
    for (Track& t : m_tracks) {
        if (t.motion)
            t.motion->close();
        t = Track{};
    }
    m_written.clear();
    m_frames = 0;
    m_error.clear();
    m_removedEmpty = false;
}

bool BvhSessionWriter::open(const QString& storageDir, const QDateTime& startedAt, QString* error)
{
    const QString root = expandStorageDir(storageDir);
    if (m_open || root.isEmpty()) {
        setError(error, m_open ? QStringLiteral("BVH 会话已打开") : QStringLiteral("存储目录未设置"));
        return false;
    }
    QString dir;
    if (!createSessionFolder(root, startedAt, &dir, error))
        return false;
    const bool ok = openInFolder(dir, error);
    m_madeFolder = ok;
    return ok;
}

bool BvhSessionWriter::openInFolder(const QString& sessionDir, QString* error)
{
    if (m_open) {
        setError(error, QStringLiteral("BVH 会话已打开"));
        return false;
    }
    reset();
    m_sessionDir = QDir(sessionDir).absolutePath();
    m_madeFolder = false;
    m_open = true;
    return true;
}

QString BvhSessionWriter::motionPath(const char* name) const
{
    return QDir(m_sessionDir).filePath(QLatin1String(name) + QStringLiteral(".motion.part"));
}

bool BvhSessionWriter::addFrame(const OutputFrame& frame)
{
    if (!m_open || !frame.ikValid || failed())
        return false;
    const int side = handFromInt(frame.hand);
    Track& t = m_tracks[side];
    BvhFrame f = toBvhFrame(frame);
    if (t.frames == 0) {
        t.motion = std::make_unique<QFile>(motionPath(kHandFiles[side]));
        if (!t.motion->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            m_error = QStringLiteral("无法写入 BVH: %1").arg(t.motion->errorString());
            t.motion.reset();
            return false;
        }
        t.first = f;
        t.buffer.reserve(kStreamBufferBytes + 4096);
    } else {
        unwrapEuler(t.last, f);
    }
    t.last = f;
    t.seen = true;
    appendMotionLine(t.buffer, f);
    ++t.frames;
    ++t.framesInBuffer;
    ++m_frames;
    if (t.buffer.size() >= kStreamBufferBytes)
        flushTrack(t, kHandFiles[side]);
    return true;
}

bool BvhSessionWriter::flushTrack(Track& t, const char* name)
{
    if (!t.motion || t.buffer.isEmpty())
        return !failed();
    if (!failed()) {
        const qint64 n = t.motion->write(t.buffer);
        if (n == t.buffer.size()) {
            t.bytesInFile += n;
            t.framesInFile += t.framesInBuffer;
        } else {
            m_error = QStringLiteral("无法写入 BVH: %1 (%2)").arg(t.motion->errorString(), QLatin1String(name));
        }
    }
    t.buffer.clear();
    t.framesInBuffer = 0;
    return !failed();
}

bool BvhSessionWriter::writeHandFile(Track& t, const char* name, QString* error)
{
    const QString path = QDir(m_sessionDir).filePath(QLatin1String(name));
    QSaveFile out(path);
    auto failWith = [&](const QString& why) {
        *error = QStringLiteral("无法写入 BVH: %1").arg(why);
        out.cancelWriting();
        return false;
    };
    if (!out.open(QIODevice::WriteOnly))
        return failWith(out.errorString());
    QByteArray head = hierarchyText(t.first);
    head.append("MOTION\nFrames: ");
    appendInt(head, t.framesInFile);
    head.append("\nFrame Time: ");
    appendValue(head, kFrameTime);
    head.append('\n');
    if (out.write(head) != head.size())
        return failWith(out.errorString());

    // Only the rows that reached the temporary file whole: a stream that
    // failed half-way still gives a consistent file.
    QFile motion(motionPath(name));
    if (!motion.open(QIODevice::ReadOnly))
        return failWith(motion.errorString());
    qint64 left = t.bytesInFile;
    QByteArray chunk;
    while (left > 0) {
        chunk = motion.read(std::min<qint64>(left, 1 << 20));
        if (chunk.isEmpty())
            return failWith(motion.errorString());
        if (out.write(chunk) != chunk.size())
            return failWith(out.errorString());
        left -= chunk.size();
    }
    motion.close();
    if (!out.commit()) {
        *error = QStringLiteral("无法写入 BVH: %1").arg(out.errorString());
        return false;
    }
    QFile::remove(motionPath(name));
    m_written.append(QLatin1String(name));
    return true;
}

void BvhSessionWriter::removeLeftovers()
{
    // The motion rows were only a step towards the .bvh files: a hand whose
    // file could not be written has nothing usable in them.
    for (Track& t : m_tracks)
        t.motion.reset();
    for (const char* name : kHandFiles)
        QFile::remove(motionPath(name));
    if (m_written.isEmpty() && m_madeFolder && QDir().rmdir(m_sessionDir))
        m_removedEmpty = true;
}

bool BvhSessionWriter::finish(QString* error)
{
    QString why;
    bool ok = true;
    if (m_open) {
        for (int side = 0; side < 2; ++side) {
            Track& t = m_tracks[side];
            flushTrack(t, kHandFiles[side]);
            if (t.motion)
                t.motion->close();
        }
        const bool anyFrames = m_tracks[0].framesInFile > 0 || m_tracks[1].framesInFile > 0;
        if (!anyFrames) {
            ok = false;
            why = failed() ? m_error : QStringLiteral("没有可用骨架帧");
        } else {
            for (int side = 0; side < 2 && ok; ++side) {
                Track& t = m_tracks[side];
                if (t.seen && t.framesInFile > 0 && !writeHandFile(t, kHandFiles[side], &why))
                    ok = false;
            }
            if (ok && !writeJsonFileAtomically(QDir(m_sessionDir).filePath(QStringLiteral("session.json")),
                                               sessionJson(QDateTime::currentDateTime(), m_written), &why))
                ok = false;
            // An earlier stream failure makes the take incomplete even though
            // what reached the disk was written out.
            if (ok && failed()) {
                ok = false;
                why = m_error;
            }
        }
        m_open = false;
        removeLeftovers();
    } else {
        ok = false;
        why = QStringLiteral("BVH 会话未打开");
    }
    if (!ok && m_error.isEmpty())
        m_error = why;
    setError(error, ok ? QString() : why);
    return ok;
}

} // namespace orv
