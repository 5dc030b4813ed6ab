/*
 * Carries the newest frame of each hand from a pair of mailboxes to the sink as a wrist anchor.
 * requestDrain arms a single-shot timer living on the attached thread; its timeout runs drain,
 * which hands each unseen frame to processFrame and arms the timer again if more arrived
 * meanwhile. m_stateMutex guards the orientation state, m_drainMutex the pending flag, and
 * m_sinkMutex is held during a sink call; no two of them are held together here.
 */
#include "VizFramePublisher.h"

#include "HandFrameSnapshot.h"
#include "HandVizSink.h"
#include "LatestFrameSlot.h"
#include "QuatMath.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace orv {

VizFramePublisher::VizFramePublisher(QObject* parent) : QObject(parent) {}

VizFramePublisher::~VizFramePublisher()
{
    stopTimer();
}

void VizFramePublisher::attach(LatestFrameSlot* mailbox, HandVizSink* sink, QThread* thread)
{
    m_mailbox.store(mailbox);
    {
        // Waits for a drain that is inside the old sink right now.
        std::lock_guard lock(m_sinkMutex);
        m_sink.store(sink);
    }
    // The timer is created once; later calls only exchange mailbox and sink.
    if (!thread || m_drainTimer)
        return;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(thread);
    // With the timer as context object the lambda runs on the timer's thread, not on the caller's.
    connect(timer, &QTimer::timeout, timer, [this] { onDrainTimeout(); });
    connect(thread, &QThread::finished, timer, &QObject::deleteLater);
    m_drainTimer = timer;
}

void VizFramePublisher::setPlaybackFlag(const std::atomic<bool>* flag)
{
    m_playbackFlag.store(flag);
}

void VizFramePublisher::setViewActive(bool active)
{
    m_paused.store(!active);
    m_active.store(active);
}

// Cheap to call for every frame: m_drainPending lets just one request through until the drain has
// run, so a burst of frames ends in one timeout.
void VizFramePublisher::requestDrain()
{
    if (m_paused.load() || !m_sink.load() || !m_drainTimer || !m_mailbox.load() || !m_active.load())
        return;
    if (const auto* flag = m_playbackFlag.load(); flag && flag->load())
        return;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_ahrsFollow)
            return;
    }
    {
        std::lock_guard lock(m_drainMutex);
        if (m_drainPending)
            return;
        m_drainPending = true;
    }
    if (QTimer* timer = m_drainTimer.data())
        QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection, Q_ARG(int, 0));
}

// The view may have been paused or playback begun since the request. The pending flag must still
// be cleared then, or requestDrain would refuse every later call.
void VizFramePublisher::onDrainTimeout()
{
    const auto* flag = m_playbackFlag.load();
    if (!m_paused.load() && !(flag && flag->load())) {
        drain();
        return;
    }
    std::lock_guard lock(m_drainMutex);
    m_drainPending = false;
}

void VizFramePublisher::drain()
{
    LatestFrameSlot* mailbox = m_mailbox.load();
    if (!m_sink.load() || !mailbox) {
        std::lock_guard lock(m_drainMutex);
        m_drainPending = false;
        return;
    }
    bool follow;
    {
        std::lock_guard lock(m_stateMutex);
        follow = m_ahrsFollow;
    }
    HandFrameSnapshot scratch;
    for (int side = 0; side < 2; ++side) {
        const LatestFrameSlot& slot = mailbox[side];
        if (slot.seq() == m_lastSeq[side].load())
            continue;
        if (!follow) {
            // Marks the frame as seen without using it, so that switching follow on later does not
            // pick up an old one.
            m_lastSeq[side].store(slot.seq());
            continue;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::int64_t s1 = slot.seq();
            // Sequence 0 is treated as a slot with nothing to read.
            if (s1 == 0 || s1 == m_lastSeq[side].load())
                break;
            std::int64_t got = 0;
            if (!slot.read(scratch, &got))
                continue;   // overtaken by the writer: try again
            // The number that read returned is stored, not s1, because the writer may have moved
            // on in between.
            m_lastSeq[side].store(got);
            if (!processFrame(scratch))
                m_lastSeq[side].store(got - 1);   // no sink: leave it unseen
            break;
        }
    }
    // The flag stays set while another round is due, so requestDrain does not arm the timer a
    // second time.
    const bool more = mailbox[0].seq() != m_lastSeq[0].load() || mailbox[1].seq() != m_lastSeq[1].load();
    {
        std::lock_guard lock(m_drainMutex);
        m_drainPending = more;
    }
    if (more) {
        if (QTimer* timer = m_drainTimer.data())
            timer->start(0);
    }
}

// The caller must hold m_stateMutex. The reference is the conjugate of the sample taken at
// recentring, so reference x sample is the turn since then, and the offset is applied on top. With
// yaw alone, a reference taken at 30 degrees, a sample at 50 and an offset of 10 give 30.
bool VizFramePublisher::anchorLocked(int side, math::QuatD* out) const
{
    if (!m_ahrsFollow || !m_hasSample[side] || m_recenterPending[side])
        return false;
    const math::QuatD offset = math::eulerDegToQuat(m_rollOffsetDeg, m_pitchOffsetDeg, m_yawOffsetDeg);
    *out = math::quatMulNormalized(offset, math::quatMulNormalized(m_reference[side], m_sample[side]));
    return true;
}

// Returns false only when there is no sink. A frame without a usable orientation returns true, so
// drain does not offer it again.
bool VizFramePublisher::processFrame(const HandFrameSnapshot& snap)
{
    if (!m_sink.load())
        return false;
    const int side = sideOf(snap.hand);
    const char sideChar = handLetter(handFromInt(side));
    bool follow;
    float rotation[4] = {1.f, 0.f, 0.f, 0.f};
    bool valid = false;
    {
        std::lock_guard lock(m_stateMutex);
        follow = m_ahrsFollow;
        if (follow && snap.ahrsValid) {
            const math::QuatD q{snap.ahrsQuat[0], snap.ahrsQuat[1], snap.ahrsQuat[2], snap.ahrsQuat[3]};
            const bool finite = std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
            // A sample with NaN or infinity is dropped and the previous one stays, so the anchor
            // sent below repeats the last good orientation.
            if (finite) {
                m_sample[side] = math::quatNormalized(q);
                m_hasSample[side] = true;
                m_lastFrameIndex[side] = snap.frameIndex;
                // The first good sample after a reset becomes the new zero.
                if (m_recenterPending[side]) {
                    m_reference[side] = math::quatConjugate(m_sample[side]);
                    m_recenterPending[side] = false;
                }
            }
        }
        if (!follow || !snap.ahrsValid)
            return true;
        math::QuatD anchor;
        if (anchorLocked(side, &anchor)) {
            for (int i = 0; i < 4; ++i)
                rotation[i] = static_cast<float>(anchor[i]);
            valid = true;
        }
    }
    // The sink is loaded again under its mutex so that attach cannot exchange it during the call.
    // The state lock is already released.
    std::lock_guard lock(m_sinkMutex);
    HandVizSink* sink = m_sink.load();
    if (!sink)
        return false;
    sink->setWristAnchor(static_cast<std::uint32_t>(snap.frameIndex), sideChar, true, valid, rotation);
    return true;
}

void VizFramePublisher::stop()
{
    {
        std::lock_guard lock(m_drainMutex);
        m_drainPending = false;
    }
    // Back to 0, so frames still in the slots count as unseen for the next drain.
    m_lastSeq[0].store(0);
    m_lastSeq[1].store(0);
    stopTimer();
}

void VizFramePublisher::stopTimer()
{
    QTimer* timer = m_drainTimer.data();
    if (!timer)
        return;
    if (QThread::currentThread() == timer->thread())
        timer->stop();
    else
        QMetaObject::invokeMethod(timer, "stop", Qt::QueuedConnection);
}

// Switching on makes the current orientation the zero, or the next good sample if there is none.
// Switching off forgets the samples, so a stale pose cannot serve as reference later.
void VizFramePublisher::setAhrsFollow(bool on)
{
    std::lock_guard lock(m_stateMutex);
    m_ahrsFollow = on;
    for (int side = 0; side < 2; ++side) {
        if (on) {
            if (m_hasSample[side]) {
                m_reference[side] = math::quatConjugate(m_sample[side]);
                m_recenterPending[side] = false;
            } else {
                m_recenterPending[side] = true;
            }
        } else {
            m_sample[side] = math::kQuatIdentity;
            m_reference[side] = math::kQuatIdentity;
            m_hasSample[side] = false;
            m_recenterPending[side] = false;
            m_lastFrameIndex[side] = -1;
        }
    }
}

void VizFramePublisher::setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg)
{
    std::lock_guard lock(m_stateMutex);
    m_rollOffsetDeg = rollDeg;
    m_pitchOffsetDeg = pitchDeg;
    m_yawOffsetDeg = yawDeg;
}

// A hand without a sample keeps its pending flag and is centred by its first one. Nothing is sent
// here; the sink sees the change with the next frame or republishAnchor.
void VizFramePublisher::recenter()
{
    std::lock_guard lock(m_stateMutex);
    for (int side = 0; side < 2; ++side) {
        if (!m_hasSample[side])
            continue;
        m_reference[side] = math::quatConjugate(m_sample[side]);
        m_recenterPending[side] = false;
    }
}

void VizFramePublisher::resetAnchors()
{
    std::lock_guard lock(m_stateMutex);
    for (int side = 0; side < 2; ++side) {
        m_sample[side] = math::kQuatIdentity;
        m_reference[side] = math::kQuatIdentity;
        m_hasSample[side] = false;
        // With follow on, the next good sample sets the reference; until then anchorLocked reports
        // no anchor.
        m_recenterPending[side] = m_ahrsFollow;
        m_lastFrameIndex[side] = -1;
    }
}

// Unlike processFrame, this sends with follow off too, as an identity marked invalid. A negative
// frameIndex stands for the hand's last stored one.
void VizFramePublisher::republishAnchor(int hand, int frameIndex)
{
    if (!m_sink.load())
        return;
    const int side = sideOf(hand);
    float rotation[4] = {1.f, 0.f, 0.f, 0.f};
    bool valid = false;
    bool follow;
    {
        std::lock_guard lock(m_stateMutex);
        follow = m_ahrsFollow;
        math::QuatD anchor;
        if (anchorLocked(side, &anchor)) {
            for (int i = 0; i < 4; ++i)
                rotation[i] = static_cast<float>(anchor[i]);
            valid = true;
        }
        if (frameIndex < 0)
            frameIndex = m_lastFrameIndex[side];
    }
    std::lock_guard lock(m_sinkMutex);
    if (HandVizSink* sink = m_sink.load())
        sink->setWristAnchor(static_cast<std::uint32_t>(frameIndex), handLetter(handFromInt(side)), follow, valid, rotation);
}

// Gives the anchor in double precision; out is left untouched when the result is false.
bool VizFramePublisher::displayedAnchor(int hand, double out[4]) const
{
    if (!out)
        return false;
    std::lock_guard lock(m_stateMutex);
    math::QuatD anchor;
    if (!anchorLocked(sideOf(hand), &anchor))
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = anchor[i];
    return true;
}

bool VizFramePublisher::hasAnchor(int hand) const
{
    std::lock_guard lock(m_stateMutex);
    return m_hasSample[sideOf(hand)];
}

bool VizFramePublisher::isRecenterPending(int hand) const
{
    std::lock_guard lock(m_stateMutex);
    return m_recenterPending[sideOf(hand)];
}

} // namespace orv
