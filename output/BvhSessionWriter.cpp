/*
 * Streams the skeleton frames of both hands into BVH files. open() or openInFolder() starts a
 * session; addFrame() converts a frame and formats its row into that hand's buffer, which
 * flushTrack() empties into the hand's BvhMotionFile. finish() turns those temporaries into the
 * final files, writes session.json and clears up. The hands share one error state: after a failed
 * write on either, addFrame() refuses frames and flushTrack() drops the rows still buffered.
 */
#include "BvhSessionWriter.h"

#include "BvhMotionFile.h"
#include "ErrorText.h"
#include "HandId.h"
#include "RecordingSessionFolder.h"
#include "RecordNumberText.h"
#include "SessionFolderLock.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>

namespace orv {

namespace {

// Indexed by side, like m_tracks; the two orders must agree.
const char* const kHandFiles[2] = {"left_hand.bvh", "right_hand.bvh"};
constexpr int kDecimals = 6;
// A nominal step, not a measured one; with six decimals the header shows it as 0.008333.
constexpr double kFrameTime = 1.0 / 120.0;

void appendValue(QByteArray& out, double v)
{
    appendFixed(out, v, kDecimals);
}

// Writes one joint's block and recurses into its children, two spaces deeper. Children come in
// index order, so the blocks appear as joints 0, 1, 2 and so on up to 20. appendMotionLine()
// relies on this: a BVH row must list its channels in the order of the hierarchy, so a change to
// the parent table must keep it depth-first.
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
        // Row-major R read by columns is its transpose, which takes the bone from the wrist's
        // frame into the parent's. For a parent turned 90° about z, d = (0, 0.03, 0) gives the
        // offset (3, 0, 0).
        const double* R = f.rot[parent];
        for (int k = 0; k < 3; ++k)
            offset[k] = (R[0 * 3 + k] * d[0] + R[1 * 3 + k] * d[1] + R[2 * 3 + k] * d[2]) * 100.0;
    }
    out.append(pad).append("  OFFSET ");
    for (int k = 0; k < 3; ++k) {
        appendValue(out, offset[k]);
        out.append(k < 2 ? ' ' : '\n');
    }
    // Only the root carries a position: 6 + 20 · 3 = 66 values per row. Bone lengths therefore
    // stay those of the frame the hierarchy was made from.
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
    // A fingertip (joints 4, 8, 12, 16 and 20) closes its chain with an end site of no length.
    if (!hasChild) {
        out.append(pad).append("  End Site\n");
        out.append(pad).append("  {\n");
        out.append(pad).append("    OFFSET 0.000000 0.000000 0.000000\n");
        out.append(pad).append("  }\n");
    }
    out.append(pad).append("}\n");
}

} // namespace

BvhSessionWriter::BvhSessionWriter()
    : m_folderLock(std::make_unique<SessionFolderLock>())
{
}

// A writer destroyed before finish() leaves no temporaries behind; after finish() the motion
// pointers are already null.
BvhSessionWriter::~BvhSessionWriter()
{
    for (Track& t : m_tracks) {
        if (t.motion)
            t.motion->discard();
    }
}

QByteArray BvhSessionWriter::hierarchyText(const BvhFrame& first)
{
    QByteArray out("HIERARCHY\n");
    writeJoint(out, first, 0, 0);
    return out;
}

QByteArray BvhSessionWriter::motionPrefix(const BvhFrame& first)
{
    // The hierarchy ends in a line feed, so the text ends in BvhMotionFile::kPrefixEnd, which
    // adopt() searches for.
    return hierarchyText(first).append("MOTION\n");
}

// Passed to finishAs() as a function, not as text, because a full disk can lower the frame count
// and the header must then be made again.
QByteArray BvhSessionWriter::motionHeader(int frames)
{
    QByteArray head("Frames: ");
    appendInt(head, frames);
    head.append("\nFrame Time: ");
    appendValue(head, kFrameTime);
    head.append('\n');
    return head;
}

bool BvhSessionWriter::isMotionRow(std::string_view line)
{
    // 66 numbers (root position, then Z, Y, X of 21 joints), single spaces.
    int fields = 0;
    for (std::size_t from = 0;; ++fields) {
        const std::size_t space = line.find(' ', from);
        const std::string_view field = line.substr(from, space == std::string_view::npos ? line.npos : space - from);
        double v = 0;
        // Non-finite values count as whole fields, so a row holding one is not taken for a torn
        // row.
        if (!parseDoubleField(field, &v) && !isNanField(field) && field != "inf" && field != "-inf")
            return false;
        if (space == std::string_view::npos)
            break;
        from = space + 1;
    }
    // The loop leaves before counting the last field: a full row ends with fields at 65.
    return fields + 1 == kMotionValues;
}

// Failures are not returned here; the caller finds them through failed().
void BvhSessionWriter::flush()
{
    for (int side = 0; side < 2; ++side)
        flushTrack(m_tracks[side], kHandFiles[side]);
}

void BvhSessionWriter::appendMotionLine(QByteArray& out, const BvhFrame& f)
{
    for (int k = 0; k < 3; ++k) {
        appendValue(out, f.pos[0][k] * 100.0);
        out.append(' ');
    }
    // Angles are stored as X, Y, Z but written as Z, Y, X, to match the CHANNELS lines of
    // writeJoint().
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
        // Discarded before the track is overwritten, since destroying a BvhMotionFile does not
        // remove its file.
        if (t.motion)
            t.motion->discard();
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
    // Checked before a folder is made, so a refused call leaves no empty folder behind.
    if (m_open || root.isEmpty()) {
        setError(error, m_open ? QStringLiteral("BVH 会话已打开") : QStringLiteral("存储目录未设置"));
        return false;
    }
    QString dir;
    if (!createSessionFolder(root, startedAt, &dir, error))
        return false;
    const bool ok = openInFolder(dir, error);
    // Set after openInFolder(), which clears it. Only a folder made here may be removed again by
    // removeLeftovers().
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
    // Before any file of the take exists: a recovery pass leaves the folder alone.
    m_folderLock->lock(m_sessionDir, true);
    m_madeFolder = false;
    m_open = true;
    return true;
}

QString BvhSessionWriter::motionPath(const char* name) const
{
    // left_hand.bvh becomes left_hand.bvh.motion.part in the same folder, so finishing is a rename
    // within one directory.
    return QDir(m_sessionDir).filePath(QLatin1String(name) + QStringLiteral(".motion.part"));
}

// Returns false when the frame was not taken: no open session, no valid skeleton, an earlier
// failure, or a temporary that could not be made.
bool BvhSessionWriter::addFrame(const OutputFrame& frame)
{
    if (!m_open || !frame.ikValid || failed())
        return false;
    const int side = handFromInt(frame.hand);
    Track& t = m_tracks[side];
    BvhFrame f = toBvhFrame(frame);
    // The hand's first frame supplies the bone offsets for its whole file.
    if (t.frames == 0) {
        t.motion = std::make_unique<BvhMotionFile>(motionPath(kHandFiles[side]));
        QString why;
        // The hierarchy goes to the disk with the first frame, so a take cut
        // short by a crash can still be finished from its temporary.
        if (!t.motion->open(motionPrefix(f), &why)) {
            m_error = QStringLiteral("无法写入 BVH: %1").arg(why);
            t.motion.reset();
            return false;
        }
        t.buffer.reserve(kStreamBufferBytes + 4096);
    } else {
        unwrapEuler(t.last, f);
    }
    // The unwrapped angles are kept, so turns add up over the take: after 181, a raw -178 becomes
    // 182.
    t.last = f;
    t.seen = true;
    appendMotionLine(t.buffer, f);
    ++t.frames;
    ++t.framesInBuffer;
    // A take counts what one file gets, as a CSV take counts rows.
    m_frames = std::max(m_frames, t.frames);
    // If this flush fails, the frame still counts as taken and the next call is refused.
    if (t.buffer.size() >= kStreamBufferBytes)
        flushTrack(t, kHandFiles[side]);
    return true;
}

// Rows known to be whole in the temporary, unlike t.frames, which also counts rows still buffered
// or lost.
int BvhSessionWriter::framesInFile(const Track& t) const
{
    return t.motion ? t.motion->frames() : 0;
}

bool BvhSessionWriter::flushTrack(Track& t, const char* name)
{
    if (!t.motion || t.buffer.isEmpty())
        return !failed();
    QString why;
    // Nothing is appended after a failure: the file may end in a torn row, and later rows would
    // land behind it.
    if (!failed() && !t.motion->append(t.buffer, t.framesInBuffer, &why))
        m_error = QStringLiteral("无法写入 BVH: %1 (%2)").arg(why, QLatin1String(name));
    // Emptied on failure too, so lost rows neither pile up in memory nor get counted later.
    t.buffer.clear();
    t.framesInBuffer = 0;
    return !failed();
}

// Needs an open t.motion, which finish() ensures by skipping hands without rows. A filled note
// means the file exists but lost its last frames to a full disk.
bool BvhSessionWriter::writeHandFile(Track& t, const char* name, QString* error, QString* note)
{
    // Only the rows that reached the temporary file whole: a stream that
    // failed half-way still gives a consistent file.
    QString why;
    if (!t.motion->finishAs(QDir(m_sessionDir).filePath(QLatin1String(name)), &BvhSessionWriter::motionHeader,
                            &t.framesKept, note, &why)) {
        *error = QStringLiteral("无法写入 BVH: %1 (%2)").arg(why, QLatin1String(name));
        return false;
    }
    m_written.append(QLatin1String(name));
    return true;
}

void BvhSessionWriter::removeLeftovers()
{
    // The motion rows were only a step towards the .bvh files: a hand whose
    // file could not be written has nothing usable in them.
    for (Track& t : m_tracks) {
        if (t.motion)
            t.motion->discard();
        t.motion.reset();
    }
    for (const char* name : kHandFiles)
        QFile::remove(motionPath(name));
    // rmdir() takes only an empty folder, so one that holds anything else stays.
    if (m_written.isEmpty() && m_madeFolder && QDir().rmdir(m_sessionDir))
        m_removedEmpty = true;
}

bool BvhSessionWriter::finish(QString* error)
{
    if (!m_open) {
        m_error = QStringLiteral("BVH 会话未打开");
        return failWith(error, m_error);
    }
    // The last rows must be in the files before framesInFile() is asked below.
    for (int side = 0; side < 2; ++side)
        flushTrack(m_tracks[side], kHandFiles[side]);
    // Closed whatever the outcome: a second finish() is refused and a new session can be opened.
    m_open = false;

    // The first thing that went wrong; an earlier stream failure makes the
    // take incomplete even though what reached the disk is written out.
    QString why = m_error;
    bool manifest = false;
    if (framesInFile(m_tracks[0]) == 0 && framesInFile(m_tracks[1]) == 0) {
        if (why.isEmpty())
            why = QStringLiteral("没有可用骨架帧");
    } else {
        bool handsOk = true;
        for (int side = 0; side < 2 && handsOk; ++side) {
            Track& t = m_tracks[side];
            // A hand that gave no rows gets no file and is no error, so a one-handed take
            // succeeds.
            if (!t.seen || framesInFile(t) == 0)
                continue;
            QString handError, note;
            handsOk = writeHandFile(t, kHandFiles[side], &handError, &note);
            if (why.isEmpty() && !handsOk)
                why = handError;
            else if (why.isEmpty() && !note.isEmpty())
                why = QStringLiteral("无法写入 BVH: %1 (%2)").arg(note, QLatin1String(kHandFiles[side]));
        }
        QString jsonError;
        // Written after the hands, so it lists only files that already stand under their final
        // names.
        manifest = handsOk && writeJsonFileAtomically(QDir(m_sessionDir).filePath(QStringLiteral("session.json")),
                                                      sessionJson(QDateTime::currentDateTime(), m_written),
                                                      &jsonError);
        if (why.isEmpty() && handsOk && !manifest)
            why = jsonError;
    }
    // Cleared up while the folder is still locked, so a recovery pass cannot pick up these
    // temporaries.
    removeLeftovers();
    m_folderLock->unlock();
    if (why.isEmpty())
        return true;

    // Say what the take left on the disk.
    if (why != QStringLiteral("没有可用骨架帧")) {
        // The frame count is taken anew from the finished files, since rows counted by addFrame()
        // may be lost. With only the left hand kept at 300 frames it becomes 300, and the text
        // names that file and the missing session.json.
        QStringList kept;
        m_frames = 0;
        for (int side = 0; side < 2; ++side) {
            if (m_written.contains(QLatin1String(kHandFiles[side]))) {
                kept.append(QStringLiteral("%1 %2 帧").arg(QLatin1String(kHandFiles[side])).arg(m_tracks[side].framesKept));
                m_frames = std::max(m_frames, m_tracks[side].framesKept);
            }
        }
        if (kept.isEmpty())
            why += QStringLiteral("；未保留任何文件");
        else
            why += QStringLiteral("；已保留 %1%2").arg(kept.join(QStringLiteral("、")),
                                                     manifest ? QString() : QStringLiteral("，无 session.json"));
    }
    m_error = why;
    return failWith(error, why);
}

} // namespace orv
