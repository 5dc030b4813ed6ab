// HandWorker: the read loop. Serial bytes go to the raw dump and the sensor
// runtime; every decoded frame becomes one snapshot, the last frame of a read
// runs the IK step and the others reuse its result.
#include "HandWorker.h"

#include "CalibCaptureBuffer.h"
#include "FrameTimingStats.h"
#include "HandIkStage.h"
#include "SteadyClock.h"
#include "StreamHealthMonitor.h"

#include <QIODevice>

#include <chrono>
#include <cstring>

namespace orv {
namespace {

// Rounds half up: 12.4 gives 12 and 12.5 gives 13. Zero, negative values and NaN give 0, which
// keeps the cast to unsigned defined.
std::uint64_t microsRounded(double us) { return us > 0 ? static_cast<std::uint64_t>(us + 0.5) : 0; }

} // namespace

// Copies the runtime's frame into the form the receivers use, with doubles narrowed to float. The
// IK fields are left alone; processFrames fills them afterwards by a step or from the cache.
HandFrameSnapshot HandWorker::snapshotFromFrame(const orvelle_magsensor::Frame& frame, HandId hand,
                                                std::int64_t timestampNs)
{
    HandFrameSnapshot snap;
    snap.hand = hand;
    snap.frameIndex = frame.frameNumber;
    snap.sequence = frame.sequence;
    snap.timestampNs = timestampNs;
    for (int i = 0; i < orvelle_magsensor::kNodeCount; ++i) {
        const orvelle_magsensor::NodePose& node = frame.nodes[i];
        if (!node.valid) {
            // An invalid sensor carries nothing, not even its IMU sample.
            snap.sensorQuat[i][0] = 1.f;
            snap.magConfidence[i] = 0.f;
            continue;
        }
        snap.sensorValid[i] = 1;
        // Scaled by a thousandth: 150 from the runtime becomes 0.15 in the snapshot.
        for (int k = 0; k < 3; ++k)
            snap.sensorPos[i][k] = static_cast<float>(node.position[k] * 0.001);
        // The runtime keeps the scalar part last and the snapshot keeps it first, so no rotation
        // goes from 0, 0, 0, 1 to 1, 0, 0, 0. Index 3 therefore moves to 0 and the others shift up
        // by one.
        snap.sensorQuat[i][0] = static_cast<float>(node.quaternion[3]);
        snap.sensorQuat[i][1] = static_cast<float>(node.quaternion[0]);
        snap.sensorQuat[i][2] = static_cast<float>(node.quaternion[1]);
        snap.sensorQuat[i][3] = static_cast<float>(node.quaternion[2]);
        snap.sensorEulerDeg[i][0] = static_cast<float>(node.roll);
        snap.sensorEulerDeg[i][1] = static_cast<float>(node.pitch);
        snap.sensorEulerDeg[i][2] = static_cast<float>(node.yaw);
        const orvelle_magsensor::ImuSample& imu = frame.imu[i];
        // The sample has its own validity. Its values are copied either way, so a reader has to
        // look at imuValid first.
        snap.imuValid[i] = imu.valid ? 1 : 0;
        for (int k = 0; k < 3; ++k) {
            snap.imuAccG[i][k] = static_cast<float>(imu.accG[k]);
            snap.imuGyroDps[i][k] = static_cast<float>(imu.gyroDps[k]);
        }
        snap.magDisturbed[i] = node.interference ? 1 : 0;
        snap.magConfidence[i] = node.magConfidence;
    }
    snap.batteryPercent = frame.batteryPercent;

    // The source's IMU sits in the same array as those of the nodes, at its own index.
    const orvelle_magsensor::ImuSample& source = frame.imu[orvelle_magsensor::kSourceImu];
    if (source.valid) {
        snap.sourceImuValid = 1;
        for (int k = 0; k < 3; ++k) {
            snap.sourceAccG[k] = static_cast<float>(source.accG[k]);
            snap.sourceGyroDps[k] = static_cast<float>(source.gyroDps[k]);
        }
    }
    // Judged apart from the source IMU sample: either can be valid without the other. When
    // invalid, the fields keep the snapshot's defaults.
    if (frame.sourceAttitudeValid) {
        snap.ahrsValid = 1;
        snap.ahrsQuat[0] = static_cast<float>(frame.sourceQuaternion[3]);
        snap.ahrsQuat[1] = static_cast<float>(frame.sourceQuaternion[0]);
        snap.ahrsQuat[2] = static_cast<float>(frame.sourceQuaternion[1]);
        snap.ahrsQuat[3] = static_cast<float>(frame.sourceQuaternion[2]);
    }
    return snap;
}

void HandWorker::fillIkFromCache(HandFrameSnapshot& snap) const
{
    // With the IK switched off the cache is not consulted, and the frame says "no IK".
    if (m_skipIk) {
        snap.ikStatus = 0;
        snap.ikValid = 0;
        return;
    }
    m_ik->fillFromCache(snap);
}

// Turns the frames of one read into snapshots and emits them in order. Returns -1 if no IK step
// ran, 0 if one ran without being timed, and otherwise its duration in microseconds.
double HandWorker::processFrames(std::span<const orvelle_magsensor::Frame> frames, std::int64_t timestampNs,
                                 double runtimeMs)
{
    double ikUs = -1;
    const bool timeIk = (timingDisplayFlags.load(std::memory_order_relaxed) & kTimingPerModule) != 0;
    // Checked before each frame, because a handler of frameReady may have stopped the worker
    // during the previous one.
    for (std::size_t n = 0; n < frames.size() && !m_cancelRequested.load(); ++n) {
        const orvelle_magsensor::Frame& frame = frames[n];
        // The capture gets every frame handled here, also those that skip the IK step.
        if (m_captureSink)
            m_captureSink->append(frame, timestampNs);

        HandFrameSnapshot snap = snapshotFromFrame(frame, hand(), timestampNs);
        const bool last = n + 1 == frames.size();
        // Only the newest frame is worth a step. Of four frames in one read, the first three carry
        // the result of an earlier read and the fourth gets a new one. If decoding alone used up
        // the budget, even the last frame takes the cached result, so reading does not fall
        // further behind.
        if (last && !m_skipIk && runtimeMs < kIkBudgetMs) {
            const auto t0 = std::chrono::steady_clock::now();
            m_ik->step(frame, timestampNs, snap, m_showRealCoilPosition.load(), m_showMagSourceAxes.load());
            if (timeIk)
                ikUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            else
                ikUs = 0;
        } else {
            fillIkFromCache(snap);
        }

        // True for the first frame since start(), which resets the counter.
        if (++m_framesEmitted == 1) {
            emit statusMessage(QStringLiteral("首帧 frame=%1 tips_valid=%2%3%4%5%6 forearm=%7 ik=%8")
                                   .arg(snap.frameIndex)
                                   .arg(snap.sensorValid[0])
                                   .arg(snap.sensorValid[1])
                                   .arg(snap.sensorValid[2])
                                   .arg(snap.sensorValid[3])
                                   .arg(snap.sensorValid[4])
                                   .arg(snap.sensorValid[5])
                                   .arg(snap.ikStatus));
        }
        emit frameReady(snap);
    }
    return ikUs;
}

// Adds one read to the sums that the timing display takes its figures from. Called only for reads
// that gave at least one frame.
void HandWorker::addStatistics(double runtimeMs, double ikUs, std::int64_t readStartNs, bool timed)
{
    std::uint8_t flags = timingDisplayFlags.load(std::memory_order_relaxed);
    if (!(flags & (kTimingTotal | kTimingPerModule)))
        return;
    FrameTimingStats& stats = frameTimingStats(hand());
    // Takes and clears in one atomic step, so time added by another thread meanwhile is left for
    // the next batch and not lost.
    const std::uint32_t udp = stats.pendingUdpUs.exchange(0);
    // Read again because the display may have been switched off since the first look; the UDP time
    // taken above is then dropped.
    flags = timingDisplayFlags.load(std::memory_order_relaxed);
    if (!flags)
        return;
    if (flags & kTimingPerModule) {
        stats.runtimeUs.fetch_add(microsRounded(runtimeMs * 1000.0));
        stats.udpUs.fetch_add(udp);
        // timed tells whether the display was on when the read began. If it was switched on during
        // the batch, ikUs may be an untimed 0 and would pull the average down. ikRuns counts the
        // steps separately, since not each batch has one.
        if (ikUs >= 0 && timed) {
            stats.ikUs.fetch_add(microsRounded(ikUs));
            stats.ikRuns.fetch_add(1);
        }
    }
    // readStartNs is 0 when the total was not wanted at the start of the read, and then there is
    // nothing to subtract from.
    if ((flags & kTimingTotal) && readStartNs > 0)
        stats.totalUs.fetch_add(microsRounded((steadyNowNs() - readStartNs) / 1000.0));
    stats.batches.fetch_add(1);
}

// The single entry for incoming data, called by readyRead, the poll timer, the start of a session
// and the end of a hardware query. It reads until the port has nothing more and then lets the
// watchdog judge the result.
void HandWorker::onReadyRead()
{
    if (m_cancelRequested.load() || !m_streaming || !m_port || !m_runtime)
        return;
    timeSyncSend();
    // A frame handler can lead back here while m_readBuffer and m_frames are still in use. The
    // inner call only leaves a note, and the outer loop reads once more.
    if (m_inReadyRead) {
        m_readAgain = true;
        return;
    }
    m_inReadyRead = true;
    if (m_readBuffer.size() != kReadChunkBytes)
        m_readBuffer.resize(kReadChunkBytes);
    bool gotSamples = false;
    do {
        m_readAgain = false;
        // A frame handler may have stopped the worker and closed the port.
        if (!m_port || !m_runtime)
            break;
        const qint64 got = m_port->read(m_readBuffer.data(), kReadChunkBytes);
        // Nothing to read and a read error both end the loop, but the health check below still
        // runs.
        if (got <= 0)
            break;
        // A full chunk suggests that more is waiting, so the loop goes round again without a new
        // signal.
        if (got == kReadChunkBytes)
            m_readAgain = true;
        // Dumped before decoding, so the file also holds bytes the runtime cannot turn into
        // frames.
        queueRawBytes(m_readBuffer.constData(), got);

        const std::uint8_t flags = timingDisplayFlags.load(std::memory_order_relaxed);
        const std::int64_t readStart = (flags & kTimingTotal) ? steadyNowNs() : 0;
        const bool perModule = (flags & kTimingPerModule) != 0;

        const auto t0 = std::chrono::steady_clock::now();
        m_runtime->processBytes(reinterpret_cast<const std::uint8_t*>(m_readBuffer.constData()),
                                static_cast<std::size_t>(got), m_frames);
        const double runtimeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // In a do-while, continue jumps to the condition, so a requested further read still takes
        // place.
        if (m_frames.empty())
            continue;
        gotSamples = true;
        // Taken after decoding and shared by all frames of this read, so they cannot be told apart
        // by time, only by frame number or sequence.
        const std::int64_t stamp = steadyNowNs();
        const double ikUs = processFrames(m_frames, stamp, runtimeMs);
        addStatistics(runtimeMs, ikUs, readStart, perModule);
    } while (m_readAgain && !m_cancelRequested.load());
    m_inReadyRead = false;
    // Also runs when nothing was read, which is how silence reaches the watchdog.
    noteStreamHealth(gotSamples);
}

// Arming and updating both use this clock, so their times can be compared. Frame stamps use
// steadyNowNs directly and ignore m_clock.
std::int64_t HandWorker::watchdogNowNs() const { return m_clock ? m_clock() : steadyNowNs(); }

void HandWorker::armStreamHealth()
{
    // The runtime's current error counts go in as well, since they do not start at zero when the
    // stream resumes after a query.
    if (m_runtime)
        m_streamHealth->arm(watchdogNowNs(), m_runtime->crcErrorCount(), m_runtime->resyncCount());
}

void HandWorker::noteStreamHealth(bool gotSamples)
{
    // A frame handler may have stopped the worker meanwhile.
    if (m_cancelRequested.load() || !m_streaming || !m_runtime)
        return;
    // One update yields the events to report. A stall, a recovery and a checksum line become
    // status messages, while the health signal goes out only when the monitor says something
    // changed.
    const StreamHealthMonitor::Update u = m_streamHealth->update(watchdogNowNs(), gotSamples,
                                                                m_runtime->crcErrorCount(),
                                                                m_runtime->resyncCount());
    if (u.stalled)
        emit statusMessage(QStringLiteral("[%1] 数据流中断").arg(sideTag()));
    if (u.resumed)
        emit statusMessage(QStringLiteral("[%1] 数据流恢复").arg(sideTag()));
    if (u.crcLine > 0)
        emit statusMessage(QStringLiteral("[%1] 校验错误 %2 包/秒").arg(sideTag()).arg(u.crcLine));
    if (u.healthChanged)
        emit streamHealthChanged(hand(), m_streamHealth->health());
}

} // namespace orv
