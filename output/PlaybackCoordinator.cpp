/*
 * Plays a recorded session back as pairs of hand snapshots. A session is opened either directly by
 * the reader or on a thread by the opener, whose reader then replaces the current one. While
 * playing, a timer tick reads one row, emits it and arms the next tick; seeking and stepping emit
 * one row and leave playback halted. An m_currentIndex of -1 means that no row has been shown
 * since the open or rewind.
 */
#include "PlaybackCoordinator.h"

#include "ErrorText.h"
#include "OutputFrame.h"
#include "BvhTakeRecovery.h"
#include "PlaybackOpener.h"
#include "QuatMath.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// The recorder's inertial axes back to the IK's, per hand (the inverse of the
// recorder's mapping).
constexpr float kLeftBack[3][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
// The transpose of the right-hand inertial map: a recorded (1, -3, 2) comes back as (1, 2, 3). The
// left map is its own inverse.
constexpr float kRightBack[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};

void eulerFromQuat(const float q[4], float outDeg[3])
{
    double deg[3];
    math::quatToEulerDeg(q[0], q[1], q[2], q[3], deg[0], deg[1], deg[2]);
    for (int i = 0; i < 3; ++i)
        outDeg[i] = float(deg[i]);
}

// One joint or valid tip away from exact zero is enough; a hand with nothing but zero positions
// counts as absent.
bool handHasData(const CsvPlaybackRow& row, int side)
{
    for (const auto& p : row.joints[side].pos) {
        if (p[0] != 0.f || p[1] != 0.f || p[2] != 0.f)
            return true;
    }
    const CsvPlaybackTips& tips = row.tips[side];
    for (int t = 0; t < 6; ++t) {
        if (tips.valid[t] && (tips.pos[t][0] != 0.f || tips.pos[t][1] != 0.f || tips.pos[t][2] != 0.f))
            return true;
    }
    return false;
}

} // namespace

PlaybackCoordinator::PlaybackCoordinator(QObject* parent)
    : QObject(parent)
    , m_reader(std::make_unique<CsvSessionReader>())
    , m_opener(std::make_unique<PlaybackOpener>())
    , m_timer(new QTimer(this))
{
    connect(m_opener.get(), &PlaybackOpener::progress, this, &PlaybackCoordinator::openProgress);
    connect(m_opener.get(), &PlaybackOpener::finished, this,
            [this](bool ok, const QString& error) { onOpenerFinished(ok, error); });
    connect(m_opener.get(), &PlaybackOpener::note, this, &PlaybackCoordinator::statusMessage);
    registerHandFrameSnapshotMetaType();
    m_timer->setTimerType(Qt::PreciseTimer);
    // Each tick arms the next one itself, so ticks cannot pile up behind a slow consumer and the
    // pacer can choose every delay.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PlaybackCoordinator::tick);
}

PlaybackCoordinator::~PlaybackCoordinator()
{
    closeSession();
}

qint64 PlaybackCoordinator::currentMs() const
{
    if (m_currentIndex < 0 || !m_reader->isOpen())
        return 0;
    // Time counts from the first row, and a row stamped earlier than that shows as 0 instead of a
    // negative time.
    return std::max<qint64>(0, m_currentRowMs - m_reader->firstMs());
}

qint64 PlaybackCoordinator::totalMs() const
{
    if (!m_reader->isOpen())
        return 0;
    return std::max<qint64>(0, m_reader->lastMs() - m_reader->firstMs());
}

int PlaybackCoordinator::frameCount() const
{
    return m_reader->isOpen() ? m_reader->rowCount() : 0;
}

int PlaybackCoordinator::nominalHz() const
{
    return m_reader->isOpen() ? m_reader->nominalHz() : 120;
}

void PlaybackCoordinator::reportPosition()
{
    emit positionChanged(m_currentIndex, frameCount(), currentMs(), totalMs());
}

// Does nothing when not playing, so callers can use it freely without causing an extra position
// report.
void PlaybackCoordinator::halt()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_timer->stop();
    reportPosition();
}

void PlaybackCoordinator::dropSession()
{
    // Comes first because it still needs the folder of the open it ends.
    if (m_opener->isRunning())
        abandonOpen();
    // Halting before the close lets the last position report still read its totals from the open
    // reader.
    halt();
    m_reader->close();
    m_sessionOpen = false;
    m_atEnd = false;
    m_currentIndex = -1;
    m_currentRowMs = 0;
}

// Blocks the caller until the reader is done; beginOpenSession is the variant that returns at
// once.
bool PlaybackCoordinator::openSession(const QString& folder, QString* error, const OpenProgress& progress)
{
    dropSession();

    // A BVH take the program was killed in is finished first (and then named
    // as a BVH session by the reader).
    for (const QString& line : recoverBvhSession(folder))
        emit statusMessage(line);
    QString why;
    if (!m_reader->open(folder, &why, progress)) {
        openFailed(why, error);
        return false;
    }
    openSucceeded(folder);
    return true;
}

// Refuses while another open runs and leaves that one alone. On success the outcome arrives later
// through openFinished.
bool PlaybackCoordinator::beginOpenSession(const QString& folder)
{
    if (m_opener->isRunning())
        return false;
    dropSession();
    // Set only after dropSession, which may still report on the previous folder.
    m_openingFolder = folder;
    return m_opener->start(folder);
}

void PlaybackCoordinator::cancelOpen()
{
    m_opener->cancel();
}

bool PlaybackCoordinator::isOpening() const
{
    return m_opener->isRunning();
}

void PlaybackCoordinator::onOpenerFinished(bool ok, const QString& error)
{
    if (ok) {
        // The new reader has to be in place before openSucceeded, which takes the rate and row
        // count from it.
        m_reader = m_opener->takeReader();
        openSucceeded(m_openingFolder);
    } else {
        openFailed(error, nullptr);
    }
    emit openFinished(ok, ok ? QString() : error);
}

void PlaybackCoordinator::abandonOpen()
{
    // A new open or a close ends the one still running, reported as cancelled.
    m_opener->abandon();
    const QString why = CsvSessionReader::cancelledText(m_openingFolder);
    openFailed(why, nullptr);
    emit openFinished(false, why);
}

// The threaded paths pass null for error, since no caller is waiting for the text; they report
// through signals.
void PlaybackCoordinator::openFailed(const QString& why, QString* error)
{
    setError(error, why);
    emit statusMessage(why);
    emit sessionChanged(false);
}

void PlaybackCoordinator::openSucceeded(const QString& folder)
{
    m_sessionOpen = true;
    m_pacer.setRate(m_reader->nominalHz());
    emit statusMessage(QStringLiteral("[playback] 已打开: %1 (%2 Hz, %3 帧)")
                           .arg(folder, QString::number(m_reader->nominalHz()), QString::number(m_reader->rowCount())));
    emit sessionChanged(true);
    reportPosition();
}

void PlaybackCoordinator::closeSession()
{
    dropSession();
    emit sessionChanged(false);
}

void PlaybackCoordinator::startTicking()
{
    // Restarted together with the pacer, so that the times later given to next() count from the
    // same zero.
    m_clock.start();
    m_timer->start(m_pacer.start(m_clock.nsecsElapsed()));
}

void PlaybackCoordinator::play()
{
    if (!m_sessionOpen) {
        emit statusMessage(QStringLiteral("[playback] 无会话"));
        return;
    }
    // Only a finished session is rewound here. After a pause or a seek, reading goes on from where
    // the reader stands.
    if (m_atEnd) {
        if (!m_reader->rewind()) {
            emit statusMessage(QStringLiteral("[playback] 无法重绕"));
            return;
        }
        m_currentIndex = -1;
        m_atEnd = false;
    }
    m_playing = true;
    startTicking();
    emit statusMessage(QStringLiteral("[playback] 播放"));
    reportPosition();
}

void PlaybackCoordinator::pause()
{
    halt();
}

// Unlike pause, this returns to before the first row, so the next play starts from the beginning.
void PlaybackCoordinator::stop()
{
    halt();
    if (m_sessionOpen) {
        m_reader->rewind();
        m_currentIndex = -1;
        m_currentRowMs = 0;
    }
    m_atEnd = false;
    emit statusMessage(QStringLiteral("[playback] 停止"));
    reportPosition();
}

void PlaybackCoordinator::seek(int index)
{
    if (!m_sessionOpen)
        return;
    const int count = frameCount();
    // Clamps to the existing rows: with 100 rows, 150 becomes 99 and -5 becomes 0. Counts of 0 and
    // 1 both give 0.
    const int target = std::max(0, std::min(index, count < 2 ? 0 : count - 1));
    halt();
    m_atEnd = false;
    // An empty session fails this test with target 0 and ends in the failure message. Playback has
    // been halted by then in either case.
    if (target < m_reader->rowCount()) {
        CsvPlaybackRow row;
        if (m_reader->seekRow(target, &row)) {
            m_currentIndex = target;
            // Nanoseconds to whole milliseconds, rounded down: 1234567890 becomes 1234.
            m_currentRowMs = qint64(row.timestampNs / 1000000u);
            emitRow(row);
            reportPosition();
            return;
        }
    }
    emit statusMessage(QStringLiteral("[playback] 定位失败 index=%1").arg(target));
}

void PlaybackCoordinator::stepBackward()
{
    if (!m_sessionOpen || !m_reader->isOpen() || m_reader->rowCount() < 1)
        return;
    halt();
    // From the first row, or with no row shown yet, this shows row 0 again.
    seek(std::max(0, m_currentIndex - 1));
}

void PlaybackCoordinator::stepForward()
{
    if (!m_sessionOpen || !m_reader->isOpen() || m_reader->rowCount() < 1)
        return;
    halt();
    // Stays on the last row at the end: with 10 rows, index 9 leads to 9 again.
    seek(m_currentIndex < 0 ? 0 : std::min(m_reader->rowCount() - 1, m_currentIndex + 1));
}

void PlaybackCoordinator::seekToStart()
{
    if (!m_sessionOpen || !m_reader->isOpen() || m_reader->rowCount() < 1)
        return;
    halt();
    seek(0);
}

void PlaybackCoordinator::tick()
{
    if (!m_sessionOpen || !m_playing)
        return;
    CsvPlaybackRow row;
    // A row that cannot be read is treated as the end of the session.
    if (m_reader->readRow(&row)) {
        m_currentIndex = m_reader->currentRow();
        m_currentRowMs = qint64(row.timestampNs / 1000000u);
        emitRow(row);
        // The row's consumers may have paused or closed us.
        if (m_playing)
            m_timer->start(m_pacer.next(m_clock.nsecsElapsed()));
    } else {
        halt();
        // Set before playbackFinished goes out, so a receiver that calls play() from it gets a
        // rewind and starts over.
        m_atEnd = true;
        emit playbackFinished();
        emit statusMessage(QStringLiteral("[playback] 到达末尾"));
    }
    reportPosition();
}

// Bit 0 stands for the left hand and bit 1 for the right. The row's own value wins if it is 1 to
// 3; otherwise the data decides, so a row with only right-hand positions gives 2.
std::uint8_t PlaybackCoordinator::rowFlags(const CsvPlaybackRow& row, std::uint8_t handMode)
{
    if (row.flags >= 1 && row.flags <= 3)
        return row.flags;
    std::uint8_t flags = 0;
    if (handHasData(row, 0))
        flags |= 1;
    if (handHasData(row, 1))
        flags |= 2;
    // With no data on either side the session's hand mode decides; if that gives 0 too, emitRow
    // sends nothing.
    if (flags == 0)
        flags = handMode & 3;
    return flags;
}

HandFrameSnapshot PlaybackCoordinator::rowToSnapshot(const CsvPlaybackRow& row, int side)
{
    HandFrameSnapshot s;
    s.hand = side;
    s.frameIndex = row.frameIndex;
    s.timestampNs = std::int64_t(row.timestampNs);
    s.ikStatus = 0;
    // The row holds no joint 0, so it gets a unit w here and the 20 recorded joints fill entries 1
    // to 20.
    s.jointQuat[0][0] = 1.f;
    const auto& m = side == 0 ? kLeftBack : kRightBack;
    const CsvPlaybackJoints& joints = row.joints[side];
    for (int j = 0; j < 20; ++j) {
        const float* p = joints.pos[j];
        float* out = s.jointPos[j + 1];
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2];
        float w = joints.quat[j][0], x = joints.quat[j][1], y = joints.quat[j][2], z = joints.quat[j][3];
        math::rotateQuatBasis(w, x, y, z, m);
        math::quatNormalizeF(w, x, y, z);
        float* q = s.jointQuat[j + 1];
        q[0] = w, q[1] = x, q[2] = y, q[3] = z;
    }
    s.ikValid = 1;
    const CsvPlaybackTips& tips = row.tips[side];
    // Tips are copied without the axis map applied to the joints, and their Euler angles are
    // derived from the copied quaternion.
    for (int t = 0; t < 6; ++t) {
        std::copy(std::begin(tips.pos[t]), std::end(tips.pos[t]), s.sensorPos[t]);
        std::copy(std::begin(tips.quat[t]), std::end(tips.quat[t]), s.sensorQuat[t]);
        s.sensorValid[t] = tips.valid[t];
        eulerFromQuat(tips.quat[t], s.sensorEulerDeg[t]);
    }
    return s;
}

void PlaybackCoordinator::emitRow(const CsvPlaybackRow& row)
{
    const std::uint8_t flags = rowFlags(row, m_reader->handMode());
    if (flags == 0)
        return;
    // A hand without its flag still goes out, as a default snapshot with only its side set;
    // receivers must look at flags before using it.
    HandFrameSnapshot left;
    left.hand = 0;
    HandFrameSnapshot right;
    right.hand = 1;
    if (flags & 1)
        left = rowToSnapshot(row, 0);
    if (flags & 2)
        right = rowToSnapshot(row, 1);
    emit frameReady(left, right, flags);
}

} // namespace orv
