/*
 * Sends hand and body frames as UDP datagrams and steers the CSV and BVH recorders. A submitted
 * hand frame is sent at once by the submitting thread when nothing is queued and no pacing runs;
 * otherwise it waits in the ring until the send thread drains it. High rates and the MocapN4 mode
 * are paced instead. Target, stream mode and body pose are shared under m_configMutex, while
 * switches and counters are atomics. The constructor starts the send thread, and the destructor
 * stops the recorders first and that thread last.
 */
#include "OutputCoordinator.h"

#include "BlockingCall.h"
#include "BvhRecordService.h"
#include "CsvRecordService.h"
#include "FramePathProbe.h"
#include "LatestFrameSlot.h"
#include "OutputLog.h"
#include "PacedClock.h"
#include "PacedWaiter.h"
#include "UdpPacer.h"
#include "UdpSender.h"
#include "UdpSnapshotRing.h"

#include <QHostInfo>
#include <QThread>

#include <algorithm>
#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace orv {
namespace {

// Limits for the blocking waits. In the destructor they add up: 3 s for each of the two recorders,
// 5 s for the last call on the send thread and 5 s for its exit, 16 s in all.
constexpr int kRecorderStopMs = 3000;
constexpr int kSendThreadStopMs = 5000;
constexpr int kResetWaitMs = 3000;

// A request of 0 or less becomes 1 Hz, and one above kMaxRateHz is lowered to that limit.
int clampRate(int hz) { return std::clamp(hz, 1, OutputCoordinator::kMaxRateHz); }

// The probe is optional, and without one this does nothing. Every stage is marked with the frame's
// own timestamp, so the marks of one frame can be matched.
void markProbe(const std::atomic<FramePathProbe*>& probe, FramePathProbe::Stage stage, const HandFrameSnapshot& snap)
{
    if (FramePathProbe* p = probe.load(std::memory_order_relaxed))
        p->mark(stage, snap.timestampNs);
}

} // namespace

OutputCoordinator::OutputCoordinator(QObject* parent)
    : OutputCoordinator(makeSteadyPacedClock(), makeSteadyPacedWaiter(), parent)
{
}

OutputCoordinator::OutputCoordinator(std::unique_ptr<PacedClock> clock, std::unique_ptr<PacedWaiter> waiter,
                                     QObject* parent)
    : QObject(parent),
      m_clock(std::move(clock)),
      m_waiter(std::move(waiter)),
      m_destination(std::make_unique<UdpDestination>()),
      m_sender(std::make_unique<UdpSender>()),
      m_ring(std::make_unique<UdpSnapshotRing>()),
      m_pacer(std::make_unique<UdpPacer>())
{
    // A null clock or waiter is replaced here, so the rest of the class can use both without
    // checking.
    if (!m_clock)
        m_clock = makeSteadyPacedClock();
    if (!m_waiter)
        m_waiter = makeSteadyPacedWaiter();
    // Has to come after the two checks: it starts the send thread, which reads the clock right
    // away.
    init();
}

void OutputCoordinator::init()
{
    m_csv = new CsvRecordService(this);
    m_bvh = new BvhRecordService(this);
    // setCoordMode() only passes on later changes, so new recorders need the current mode once.
    m_csv->setCoordMode(m_coordMode.load());
    m_bvh->setCoordMode(m_coordMode.load());
    connect(m_csv, &CsvRecordService::statusMessage, this, &OutputCoordinator::statusMessage);
    connect(m_bvh, &BvhRecordService::statusMessage, this, &OutputCoordinator::statusMessage);
    connect(m_csv, &CsvRecordService::recordingStarted, this, [this](const QString&) { emit recordingStarted(); });
    connect(m_bvh, &BvhRecordService::recordingStarted, this, [this](const QString&) { emit recordingStarted(); });
    // Listeners get the row count first; onRecorderFinished() may then report a failure or that
    // the recording switch went off.
    connect(m_csv, &CsvRecordService::recordingFinished, this, [this](int rows, const QString&, bool ok) {
        emit recordingFinished(rows);
        onRecorderFinished(ok, m_csv->lastError());
    });
    connect(m_bvh, &BvhRecordService::recordingFinished, this, [this](int frames, const QString&, bool ok) {
        emit recordingFinished(frames);
        onRecorderFinished(ok, m_bvh->lastError());
    });

    // Set before the thread starts, so it needs no lock. The division truncates: 120 Hz gives
    // 8,333,333 ns.
    m_periodNs = 1'000'000'000LL / std::max(1, m_rate.load());
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("UdpSendThread"));
    // Created without a parent because Qt does not move an object that has one to another thread.
    // The destructor therefore deletes it by hand.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    // The context lives on the send thread, so this handler and every call queued to it run there.
    connect(m_thread, &QThread::started, m_context, [this] { onSendThreadStarted(); });
    // Direct, so the socket is closed on the ending thread itself and does not depend on its event
    // loop, which has already finished.
    connect(m_thread, &QThread::finished, m_context, [this] { onSendThreadFinished(); }, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

OutputCoordinator::~OutputCoordinator()
{
    m_csv->stopAndWait(kRecorderStopMs);
    m_bvh->stopAndWait(kRecorderStopMs);

    if (m_thread) {
        // Set before the waiter is stopped, so that whatever wakes up already finds the flag.
        m_stop.store(true);
        m_waiter->stop();
        // Everything queued before this has run and the tick loop has seen the stop.
        runOnSendThread([] {}, kSendThreadStopMs);
        m_thread->quit();
        if (m_thread->wait(kSendThreadStopMs)) {
            // The thread has ended, so no event can still be running on the context when it is
            // deleted from here.
            delete m_context;
            delete m_thread;
        } else {
            emit statusMessage(QStringLiteral("[warn] UDP 发送线程退出超时"));
            // The thread may still use them: leave them (and the clock and
            // waiter it reads) rather than free them under it.
            m_thread->setParent(nullptr);
            (void)m_clock.release();
            (void)m_waiter.release();
        }
        m_context = nullptr;
        m_thread = nullptr;
    }
}

void OutputCoordinator::setFrameSlots(const LatestFrameSlot* leftRightPair) { m_slots.store(leftRightPair); }

// Only the pointer is kept: the flag must live as long as it may be read here. Null counts as no
// playback.
void OutputCoordinator::setPlaybackFlag(const std::atomic<bool>* playbackActive) { m_playback.store(playbackActive); }

bool OutputCoordinator::playbackActive() const
{
    const std::atomic<bool>* flag = m_playback.load();
    return flag && flag->load();
}

// An empty host means the local machine and port 0 means kDefaultPort. A literal address takes
// effect before this returns, a host name only when its lookup succeeds.
void OutputCoordinator::setTarget(const QString& host, quint16 port)
{
    const QString text = host.trimmed();
    const quint16 usedPort = port == 0 ? kDefaultPort : port;
    // Raised for literal addresses too, so a slow answer for an earlier host cannot overwrite a
    // newer target.
    const int generation = ++m_lookupGeneration;
    QHostAddress address(text);
    if (text.isEmpty())
        address = QHostAddress(QHostAddress::LocalHost);
    {
        std::lock_guard lock(m_configMutex);
        m_port = usedPort;
        m_target = address;   // null while a host name is being looked up
        m_targetText = address.isNull() ? text : address.toString();
        updateDestinationLocked();
    }
    if (!address.isNull())
        return;
    // A name: resolve it off the frame path; until then nothing is sent to a
    // guessed address.
    QHostInfo::lookupHost(text, this, [this, generation, text](const QHostInfo& info) {
        onTargetLookup(generation, text, info);
    });
}

void OutputCoordinator::onTargetLookup(int generation, const QString& host, const QHostInfo& info)
{
    if (generation != m_lookupGeneration)
        return;
    const QList<QHostAddress> all = info.addresses();
    // After a failed lookup the target stays null, as setTarget() left it, and the previous
    // address does not come back.
    if (info.error() != QHostInfo::NoError || all.isEmpty()) {
        const QString why = info.errorString().isEmpty() ? QStringLiteral("无地址") : info.errorString();
        emit statusMessage(QStringLiteral("[err] UDP 目标主机无法解析: %1（%2），不发送").arg(host, why));
        return;
    }
    QHostAddress chosen = all.first();
    for (const QHostAddress& a : all) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = a;
            break;
        }
    }
    {
        std::lock_guard lock(m_configMutex);
        m_target = chosen;
        m_targetText = chosen.toString();
        updateDestinationLocked();
    }
    emit statusMessage(QStringLiteral("UDP 目标 %1 解析为 %2").arg(host, chosen.toString()));
}

QHostAddress OutputCoordinator::targetAddress() const
{
    std::lock_guard lock(m_configMutex);
    return m_target;
}

quint16 OutputCoordinator::targetPort() const
{
    std::lock_guard lock(m_configMutex);
    return m_port;
}

// Gives the name as entered while its lookup is pending or has failed, and the numeric address
// once it is resolved.
QString OutputCoordinator::targetText() const
{
    std::lock_guard lock(m_configMutex);
    return m_targetText;
}

int OutputCoordinator::streamMode() const
{
    std::lock_guard lock(m_configMutex);
    return m_mode;
}

void OutputCoordinator::setStreamMode(int mode)
{
    {
        // The mode is stored before the call is posted, so the send thread cannot restart pacing
        // with the old one.
        std::lock_guard lock(m_configMutex);
        m_mode = mode;
    }
    postToSendThread([this] { startPacing(); });
    // A pacing wait (up to a second at low rates) must not hold the change back.
    m_waiter->wake();
}

// The recorders need their own copy of the mode because forwardToRecorders() hands them the
// unconverted snapshot.
void OutputCoordinator::setCoordMode(int mode)
{
    m_coordMode.store(mode);
    m_csv->setCoordMode(mode);
    m_bvh->setCoordMode(mode);
}

void OutputCoordinator::setRateHz(int hz)
{
    m_rate.store(clampRate(hz));
    postToSendThread([this] {
        // Deadline and period change on the send thread, which needs no lock for them. Starting
        // again from now keeps time that passed at the old rate from counting against the new one.
        m_deadlineNs = m_clock->nowNs();
        m_periodNs = periodNs();
        startPacing();
    });
    m_waiter->wake();
}

void OutputCoordinator::setEnabled(bool on)
{
    m_enabled.store(on);
    if (on) {
        emit statusMessage(QStringLiteral("UDP 发送: %1:%2 @ %3 Hz")
                               .arg(targetText())
                               .arg(targetPort())
                               .arg(m_rate.load()));
    }
}

void OutputCoordinator::setStorageDir(const QString& dir)
{
    m_csv->setOutputDir(dir);
    m_bvh->setOutputDir(dir);
}

// Read when a recording starts, so a change during a take applies to the next one.
void OutputCoordinator::setRecordFormat(int format) { m_recordFormat = format; }

// m_recording holds what was asked for, not whether a writer is busy: after a stop it is false
// while the recorder may still be writing.
bool OutputCoordinator::setRecording(bool on)
{
    if (on == m_recording)
        return true;
    if (!on) {
        // Cleared before the stop requests, so onRecorderFinished() takes the end as wanted and
        // does not emit recordingRequestChanged.
        m_recording = false;
        // Both are asked to stop, because the chosen format may have changed since the take began.
        m_csv->requestStop();
        m_bvh->requestStop();
        emit statusMessage(QStringLiteral("录制: 关"));
        return true;
    }
    if (m_csv->isWriterRunning() || m_bvh->isWriterRunning()) {
        // The recorder would ignore the start; say so instead of claiming it runs.
        emit statusMessage(QStringLiteral("录制未开始：上一段录制仍在写入，请稍后再试"));
        return false;
    }
    const bool bvh = m_recordFormat == kRecordFormatBvh;
    if (bvh)
        m_bvh->startRecording();
    else
        m_csv->startRecording();
    const bool started = bvh ? m_bvh->isWriterRunning() : m_csv->isWriterRunning();
    // A refused start (e.g. no folder) has already said why; the switch stays off.
    m_recording = started;
    return started;
}

void OutputCoordinator::onRecorderFinished(bool ok, const QString& error)
{
    if (!ok)
        emit recordingFailed(error);
    // Goes on only if recording is still wanted and no writer runs. After a requested stop
    // m_recording is already false.
    if (!m_recording || m_csv->isWriterRunning() || m_bvh->isWriterRunning())
        return;
    // The take ended without a stop request (open failure, write error).
    m_recording = false;
    emit recordingRequestChanged(false);
}

bool OutputCoordinator::isRecording() const { return m_csv->isRecording() || m_bvh->isRecording(); }

// A running recorder is asked first, since the chosen format may no longer be the one being
// recorded. With both idle, the format decides whose count is returned.
int OutputCoordinator::recordedFrameCount() const
{
    if (m_bvh->isRecording())
        return m_bvh->frameCount();
    if (m_csv->isRecording())
        return m_csv->rowCount();
    return m_recordFormat == kRecordFormatBvh ? m_bvh->frameCount() : m_csv->rowCount();
}

void OutputCoordinator::resetStreams()
{
    // On the send thread itself a blocking call would wait for its own caller, and without a
    // running thread nobody would answer, so both cases reset directly.
    if (QThread::currentThread() == m_thread || !m_thread || !m_thread->isRunning()) {
        resetOnSendThread();
        return;
    }
    // Running it on the send thread keeps the reset from overlapping drainRing(). The caller
    // blocks for at most 3 s.
    if (!runOnSendThread([this] { resetOnSendThread(); }, kResetWaitMs))
        qCWarning(lcOutput) << "stream reset did not finish on the send thread in time";
}

void OutputCoordinator::resetOnSendThread()
{
    m_pacer->reset();
    m_ring->clear();
    std::lock_guard lock(m_configMutex);
    m_body.present = false;
    m_body.timestampNs = 0;
}

void OutputCoordinator::setBodyFrame(const float positions[64][3], const float rotations[64][4],
                                     quint64 timestampNs, const quint8 buttons[2], const float analog[4])
{
    // One null pointer rejects the whole frame and leaves the stored one as it was.
    if (!positions || !rotations || !buttons || !analog)
        return;
    std::lock_guard lock(m_configMutex);
    // The sizes come from the m_body members: array parameters are really pointers, so sizeof on
    // them would give the size of a pointer.
    std::memcpy(m_body.position, positions, sizeof m_body.position);
    std::memcpy(m_body.rotation, rotations, sizeof m_body.rotation);
    m_body.timestampNs = timestampNs;
    m_body.buttons[0] = buttons[0];
    m_body.buttons[1] = buttons[1];
    std::memcpy(m_body.analog, analog, sizeof m_body.analog);
    m_body.present = true;
}

// The last pose stays in memory but is marked absent. Buttons and analog values are zeroed so that
// none of them appears held after the body is gone.
void OutputCoordinator::clearBodyFrame()
{
    std::lock_guard lock(m_configMutex);
    m_body.present = false;
    m_body.buttons[0] = m_body.buttons[1] = 0;
    std::memset(m_body.analog, 0, sizeof m_body.analog);
}

void OutputCoordinator::submitSnapshot(const HandFrameSnapshot& snap)
{
    // Frames turned away here are not counted as submitted. Above kDirectMaxRateHz sending is
    // paced and no longer driven by each arriving frame.
    if (!m_enabled.load(std::memory_order_relaxed) || m_rate.load(std::memory_order_relaxed) > kDirectMaxRateHz)
        return;
    m_submitted.fetch_add(1, std::memory_order_relaxed);
    markProbe(m_probe, FramePathProbe::Stage::Queued, snap);
    // Nothing queued and nobody sending: this thread sends the frame itself,
    // then whatever the other hand queued meanwhile, oldest first. While the
    // pacing loop runs, frames wait in the ring for its turn as before.
    if (!m_pacingActive.load() && !m_stop.load() && m_sender->isOpen() && m_ring->tryClaimDirect()) {
        sendQueued(snap, false);
        HandFrameSnapshot next;
        // Asked again after each send, because the other hand may have queued another frame while
        // that send ran.
        while (m_ring->finishDirect(next, m_stop.load()))
            sendQueued(next, true);
        return;
    }
    // A full ring gives up its oldest frame for the new one, and the loss is counted in ringDrops.
    const UdpSnapshotRing::PushResult r = m_ring->push(snap);
    if (r.droppedOldest)
        m_ringDrops.fetch_add(1, std::memory_order_relaxed);
    // One drain empties the whole ring, so a push that finds one pending posts no second: three
    // quick pushes need a single event.
    if (!r.drainWasPosted) {
        // The tick loop still lets it run; a drain is no reason to end a wait.
        m_sendWorkPosted.store(true);
        if (m_context)
            QMetaObject::invokeMethod(m_context, [this] { drainRing(); }, Qt::QueuedConnection);
    }
}

// Independent of the UDP path: the enable switch, the rate and playback do not hold frames back
// here.
void OutputCoordinator::forwardToRecorders(const HandFrameSnapshot& snap)
{
    m_csv->onWorkerFrame(snap);
    m_bvh->onWorkerFrame(snap);
}

// The counters are loaded one after another, so while frames flow they need not belong to the same
// instant.
OutputCoordinator::Counters OutputCoordinator::counters() const
{
    Counters c;
    c.sentDatagrams = m_sent.load();
    c.failedDatagrams = m_failed.load();
    c.submittedFrames = m_submitted.load();
    c.ringDrops = m_ringDrops.load();
    return c;
}

// MocapN4 needs pacing at any rate, because encodeFrame() produces nothing for it from a single
// hand frame.
bool OutputCoordinator::needsPacing() const
{
    if (m_rate.load() > kDirectMaxRateHz)
        return true;
    std::lock_guard lock(m_configMutex);
    return m_mode == int(UdpStreamMode::MocapN4);
}

std::int64_t OutputCoordinator::periodNs() const { return 1'000'000'000LL / std::max(1, m_rate.load()); }

void OutputCoordinator::postToSendThread(std::function<void()> fn)
{
    if (!m_context)
        return;
    m_sendWorkPosted.store(true);   // a running tick loop lets the event loop run it
    // Always queued, even from the send thread, so the function never runs inside the caller and
    // posted calls keep their order.
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

bool OutputCoordinator::runOnSendThread(std::function<void()> fn, int timeoutMs)
{
    if (!m_context || !m_thread || !m_thread->isRunning())
        return false;
    // A pacing wait would otherwise hold the call back for up to one period;
    // the flag makes a running tick loop let the event loop run it.
    return invokeBlocking(m_context, fn, timeoutMs, [this] {
        // The flag goes first, so a loop woken by the next line already sees that work is waiting.
        m_sendWorkPosted.store(true);
        m_waiter->wake();
    });
}

void OutputCoordinator::onSendThreadStarted()
{
#ifdef __linux__
    // Tighter wake-ups for the paced waits; affects this thread only.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
#endif
    // Not fatal: the thread keeps running, and sendFrame() and sendBodyFrame() return early
    // without counting a failure.
    if (!m_sender->open())
        qCWarning(lcOutput) << "UDP socket could not be created; nothing will be sent";
    {
        std::lock_guard lock(m_configMutex);
        // The target may have been set before the socket existed, so its destination is worked out
        // again.
        updateDestinationLocked();   // the socket's family decides the address form
    }
    m_periodNs = periodNs();
    m_deadlineNs = m_clock->nowNs();
    m_pacingActive.store(false);
    startPacing();
}

void OutputCoordinator::onSendThreadFinished() { m_sender->close(); }

// The caller must hold m_configMutex. The result is cached so that a send only copies it; a null
// target gives an empty destination.
void OutputCoordinator::updateDestinationLocked()
{
    *m_destination = m_target.isNull() ? UdpSender::Destination{} : m_sender->destinationFor(m_target, m_port);
}

void OutputCoordinator::drainRing()
{
    // Cleared before the ring is emptied. Clearing it afterwards could wipe the mark of work
    // posted during the drain.
    m_sendWorkPosted.store(false);
    HandFrameSnapshot snap;
    while (m_ring->popOldest(snap, m_stop.load()))
        sendQueued(snap, true);
}

// Checked again here because a frame may have waited in the ring since it was submitted. Frames
// that meet playback or a switched-off output are dropped, not kept for later.
void OutputCoordinator::sendQueued(const HandFrameSnapshot& snap, bool fromRing)
{
    if (playbackActive() || !m_enabled.load())
        return;
    markProbe(m_probe, fromRing ? FramePathProbe::Stage::TakenFromRing : FramePathProbe::Stage::TakenDirect, snap);
    sendFrame(snap, false);
    markProbe(m_probe, FramePathProbe::Stage::Sent, snap);
}

// Returns the datagram length, where 0 means there is nothing to send. It writes only to the
// caller's buffer, so several threads can encode at once.
std::size_t OutputCoordinator::encodeFrame(const HandFrameSnapshot& snap, bool paced, int mode,
                                           std::span<std::uint8_t> out) const
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::MocapN4:
        return 0;   // body frames go out only from the pacer
    case UdpStreamMode::VlorWrist:
        return encodeHandDatagram(mode, makeRootRelativeFrame(snap, m_coordMode.load()), paced, out);
    case UdpStreamMode::VlorForearm:
        return encodeHandDatagram(mode, toForearmRelativeFrame(snap, m_coordMode.load()), paced, out);
    default:
        return encodeHandDatagram(mode, makeOutputFrame(snap), paced, out);
    }
}

void OutputCoordinator::sendFrame(const HandFrameSnapshot& snap, bool paced)
{
    if (!m_sender->isOpen())
        return;
    int mode;
    UdpSender::Destination to;
    {
        // The lock covers just the two copies. Encoding and sending happen outside it, so a slow
        // send holds up neither the setters nor the other hand.
        std::lock_guard lock(m_configMutex);
        mode = m_mode;
        to = *m_destination;
    }
    // Its own buffer: both hand threads and the send thread may be here at once.
    std::array<std::uint8_t, kMaxDatagramBytes> buffer{};
    const std::size_t bytes = encodeFrame(snap, paced, mode, buffer);
    // An empty result counts as neither sent nor failed.
    if (bytes > 0)
        countSends(m_sender->send({buffer.data(), bytes}, to) ? 1 : 0, 1);
}

void OutputCoordinator::sendBodyFrame()
{
    if (!m_sender->isOpen())
        return;
    UdpSender::Destination to;
    std::size_t bytes;
    {
        std::lock_guard lock(m_configMutex);
        // Encoded under the lock so that setBodyFrame() cannot change the pose halfway. m_buffer
        // is a shared member still read after the unlock, so two calls must not overlap.
        bytes = encodeBodyDatagram(m_body, m_buffer);
        to = *m_destination;
    }
    if (bytes > 0)
        countSends(m_sender->send({m_buffer.data(), bytes}, to) ? 1 : 0, 1);
}

void OutputCoordinator::countSends(int sent, int attempted)
{
    // A target that is no usable address (a host name not resolved) fails
    // every send: counted, never sent to a guessed address.
    if (sent > 0)
        m_sent.fetch_add(quint64(sent), std::memory_order_relaxed);
    // Only the shortfall counts: 0 sent of 1 attempted adds one failure, 1 of 1 adds none.
    if (attempted > sent)
        m_failed.fetch_add(quint64(attempted - sent), std::memory_order_relaxed);
}

} // namespace orv
