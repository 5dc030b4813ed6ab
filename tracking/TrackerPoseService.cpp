/*
 * Runs one pose source at a time from a single timer whose interval follows the source's state.
 * poll() refreshes the SteamVR list or drains the UDP receiver, then emits polled and, less often,
 * updated. startPico() waits for data in a nested event loop, so the timer, setSource() and
 * stopPico() can run in the middle of it; m_picoConnecting, m_picoWait and m_picoWaitStopped
 * coordinate them. Bindings, offsets and switches are plain state whose changes are announced by
 * signals.
 */
#include "TrackerPoseService.h"

#include "ErrorText.h"
#include "SteadyClock.h"
#include "TrackingLog.h"

#include <QEventLoop>
#include <QTimer>

#include <cstring>

namespace orv {

namespace {
constexpr int kIdleIntervalMs = 2000;
constexpr int kActiveIntervalMs = 11;
// Compared with a strict greater-than: at 11 ms ticks, 44 ms is too soon and 55 ms passes, so
// updated goes out on about every fifth tick.
constexpr qint64 kUpdateSpacingMs = 49;
constexpr int kPicoWaitMs = 3000;
constexpr int kPicoPullMs = 20;
constexpr int kPicoFreshMs = 1000;
}

TrackerPoseService::TrackerPoseService(QObject* parent)
    : QObject(parent), m_clock([] { return steadyNowNs() / 1000000; })
{
    qRegisterMetaType<TrackerSource>("orv::TrackerSource");
}

TrackerPoseService::~TrackerPoseService()
{
    shutdown();
}

void TrackerPoseService::setClock(Clock clock)
{
    // Copied first and moved second, since the reverse would store an emptied function here. Both
    // objects need the same clock because drainPico() subtracts the receiver's packet time from
    // this one.
    m_clock = clock;
    m_pico.setClock(std::move(clock));
}

int TrackerPoseService::pollIntervalMs() const
{
    return m_pollTimer ? m_pollTimer->interval() : -1;
}

void TrackerPoseService::startPolling()
{
    if (m_pollTimer)
        return;
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &TrackerPoseService::poll);
    m_pollTimer->start(kIdleIntervalMs);
    poll();
}

void TrackerPoseService::setIntervalIfDifferent(int ms)
{
    // Setting the interval of a running QTimer restarts it, so an unchanged value is skipped.
    if (m_pollTimer && m_pollTimer->interval() != ms)
        m_pollTimer->setInterval(ms);
}

void TrackerPoseService::forwardPicoLog()
{
    for (const QString& line : m_pico.takeLogLines())
        emit logMessage(line);
}

void TrackerPoseService::stopPicoReceiver()
{
    m_pico.stop();
    // Comes after the stop, which may itself add a line about dropped datagrams.
    forwardPicoLog();
}

void TrackerPoseService::drainPico()
{
    m_picoTrackers = m_pico.poll();
    forwardPicoLog();
    // Without data the packet time is 0, and the age below would be the whole clock reading.
    if (!m_pico.hasData())
        return;
    // A stream that stops is said once, not left to go silently stale.
    const qint64 ageMs = m_clock() - m_pico.lastPacketMs();
    // Fresh data arms the message again. Its seconds are whole: an age of 1011 ms prints as 1 s.
    if (ageMs > kPicoFreshMs) {
        if (!m_picoStaleLogged) {
            m_picoStaleLogged = true;
            emit logMessage(QStringLiteral("[pico] 无数据 %1 s").arg(ageMs / 1000));
        }
    } else {
        m_picoStaleLogged = false;
    }
}

void TrackerPoseService::poll()
{
    const qint64 now = m_clock();
    if (m_source == TrackerSource::Pico) {
        setIntervalIfDifferent(m_pico.isListening() ? kActiveIntervalMs : kIdleIntervalMs);
        if (m_pico.isListening())
            drainPico();
    } else {
        if (!m_openVr.isInitialized()) {
            setIntervalIfDifferent(kIdleIntervalMs);
            // After a failure at time t the next attempt waits until t + 2000 ms; earlier ticks
            // return without any signal.
            if (now < m_nextRetryMs)
                return;
            QString error;
            if (!m_openVr.init(&error)) {
                m_nextRetryMs = now + kIdleIntervalMs;
                if (!m_unavailableLogged) {
                    emit logMessage(QStringLiteral("[openvr] 暂不可用（将每 2s 重试）: %1").arg(error));
                    m_unavailableLogged = true;
                }
                // Rows from an earlier connection must not outlive it; updated is sent only if
                // there were rows to remove.
                if (!m_trackers.isEmpty()) {
                    m_trackers.clear();
                    emit updated();
                }
                emit polled();
                return;
            }
            m_nextRetryMs = 0;
            m_unavailableLogged = false;
            if (!m_connectedLogged) {
                emit logMessage(QStringLiteral("[openvr] connected: %1").arg(m_openVr.libraryPath()));
                m_connectedLogged = true;
            }
        }
        setIntervalIfDifferent(kActiveIntervalMs);
        m_trackers = m_openVr.trackers();
    }
    emit polled();
    // polled goes out on every pass that gets here, while updated is held to the spacing above.
    if (now - m_lastUpdatedMs > kUpdateSpacingMs) {
        m_lastUpdatedMs = now;
        emit updated();
    }
}

void TrackerPoseService::shutdownOpenVr()
{
    m_openVr.shutdown();
    // With the flags and retry time cleared, a return to this source tries at once and logs its
    // outcome again.
    m_connectedLogged = false;
    m_unavailableLogged = false;
    m_nextRetryMs = 0;
}

void TrackerPoseService::shutdown()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    // Emits nothing, unlike stopPicoReceiver(); the destructor ends up here too.
    m_openVr.shutdown();
    m_pico.stop();
}

bool TrackerPoseService::refuseWhileConnecting(const char* what)
{
    if (!m_picoConnecting)
        return false;
    emit logMessage(QStringLiteral("[pico] 连接中，%1 已忽略").arg(QString::fromUtf8(what)));
    return true;
}

void TrackerPoseService::setSource(TrackerSource source)
{
    if (source == m_source)
        return;
    // The connect wait of startPico is still on the stack: switching now
    // would pull the receiver from under it.
    if (refuseWhileConnecting("切换源"))
        return;
    // Switched off before m_source changes, so listeners to this signal still see the old source.
    if (m_spatialLocate) {
        m_spatialLocate = false;
        emit spatialLocateChanged(false);
        emit polled();
    }
    m_source = source;
    // Each branch closes the source being left and empties its list, so updated never shows its
    // rows.
    if (source == TrackerSource::Pico) {
        shutdownOpenVr();
        m_trackers.clear();
    } else {
        if (m_pico.isListening())
            stopPicoReceiver();
        m_picoTrackers.clear();
    }
    emit sourceChanged(source);
    emit updated();
    emit polled();
}

bool TrackerPoseService::isOpenVrReady() const
{
    return m_source == TrackerSource::Vive && m_openVr.isInitialized();
}

bool TrackerPoseService::setTrackerOrigin(const QString& serial)
{
    if (m_source == TrackerSource::Pico)
        return false;
    if (!m_openVr.setOriginFromSerial(serial))
        return false;
    // Read again before the signals, so listeners get positions relative to the new origin.
    m_trackers = m_openVr.trackers();
    emit updated();
    emit polled();
    return true;
}

void TrackerPoseService::resetTrackerOrigin()
{
    refresh();
}

void TrackerPoseService::refresh()
{
    if (m_source != TrackerSource::Vive)
        return;
    m_openVr.clearOrigin();
    m_trackers = m_openVr.trackers();
    emit updated();
    emit polled();
}

bool TrackerPoseService::startPico(int port, QString* error)
{
    // The wait below runs events, so a second call can arrive during it and would restart the
    // receiver under the first.
    if (m_picoConnecting)
        return failWith(error, QStringLiteral("PICO 正在连接，请稍候"));
    if (m_source != TrackerSource::Pico)
        return failWith(error, QStringLiteral("当前不是 PICO Tracker 源"));
    QString text;
    // The range is tested before the cast, which would turn 65536 into port 0. A port out of range
    // never reaches start(), so text stays empty and the message below is used.
    if (port < 1 || port > 65535 || !m_pico.start(static_cast<quint16>(port), &text)) {
        if (text.isEmpty())
            text = QStringLiteral("UDP bind 失败(%1): 端口无效").arg(port);
        setError(error, text);
        emit logMessage(QStringLiteral("[pico] 连接失败: %1").arg(text));
        emit updated();
        return false;
    }
    m_picoStaleLogged = false;
    // A datagram may already be queued; if it is valid, the wait is skipped.
    drainPico();
    emit logMessage(QStringLiteral("[pico] 等待数据包（最多 3s）… 端口 %1").arg(port));

    m_picoConnecting = true;
    m_picoWaitStopped = false;
    emit updated();
    if (!m_pico.hasData()) {
        QEventLoop loop;
        m_picoWait = &loop;
        QTimer pull;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);   // a coarse timer may end the 3 s wait 5 % early
        // The wait pulls by itself because the poll timer may be on its 2 s interval or not
        // started. If poll() takes the first datagram instead, the next pull still sees hasData()
        // and quits.
        connect(&pull, &QTimer::timeout, &loop, [this, &loop] {
            drainPico();
            if (m_pico.hasData())
                loop.quit();
        });
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        pull.start(kPicoPullMs);
        deadline.start(kPicoWaitMs);
        loop.exec();
        // loop is a local, so the pointer must be cleared before stopPico() could reach a
        // destroyed object.
        m_picoWait = nullptr;
        pull.stop();
        deadline.stop();
    }
    m_picoConnecting = false;

    if (m_picoWaitStopped) {
        // stopPico ran during the wait: the port is closed and the stop logged.
        emit updated();   // no longer connecting
        return failWith(error, QStringLiteral("PICO 连接已取消"));
    }
    if (m_pico.hasData()) {
        emit logMessage(QStringLiteral("[pico] 已收到数据: 端口 %1").arg(port));
        emit updated();
        emit polled();
        return true;
    }
    stopPicoReceiver();
    m_picoTrackers.clear();
    text = QStringLiteral("3s 内未收到合法 Pico 数据包");
    setError(error, text);
    emit logMessage(QStringLiteral("[pico] 连接失败: %1").arg(text));
    emit updated();
    emit polled();
    return false;
}

void TrackerPoseService::stopPico()
{
    // A stop during the connect wait (the glove session ended meanwhile) ends
    // the wait and closes the port now; startPico then returns false.
    if (m_picoWait && !m_picoWaitStopped) {
        // Tells startPico() that the wait was cancelled, not timed out.
        m_picoWaitStopped = true;
        m_picoWait->quit();
    }
    // Nothing open and no rows left means a repeated stop logs and signals nothing.
    if (!m_pico.isListening() && m_picoTrackers.isEmpty())
        return;
    stopPicoReceiver();
    m_picoTrackers.clear();
    if (m_source == TrackerSource::Pico && m_spatialLocate) {
        m_spatialLocate = false;
        emit spatialLocateChanged(false);
        emit polled();
    }
    emit logMessage(QStringLiteral("[pico] UDP 监听已停止"));
    emit updated();
    emit polled();
}

bool TrackerPoseService::isPicoDataFresh(int maxAgeMs) const
{
    return m_pico.isFresh(maxAgeMs);
}

bool TrackerPoseService::readPicoJoints(float out[30][10]) const
{
    if (!m_pico.hasData() || !out)
        return false;
    // Copies 300 floats, so out needs the full 30 rows. The joints may be old; isPicoDataFresh()
    // tells their age.
    std::memcpy(out, m_pico.joints(), sizeof(float) * 30 * 10);
    return true;
}

void TrackerPoseService::readPicoControllers(PicoControllerState out[2]) const
{
    if (!out)
        return;
    // Not tied to hasData(): before the first datagram and after a stop these are default states.
    out[0] = m_pico.controllers()[0];
    out[1] = m_pico.controllers()[1];
}

void TrackerPoseService::setSpatialLocate(bool on)
{
    if (on == m_spatialLocate)
        return;
    m_spatialLocate = on;
    emit spatialLocateChanged(on);
    emit polled();
}

void TrackerPoseService::assignTrackerToHand(int hand, const QString& serial)
{
    const QString s = serial.trimmed();
    const int me = side(hand);
    if (m_serialForHand[me] == s)
        return;
    // A tracker serves one hand at most: giving the left hand's serial to the right clears the
    // left. An empty serial just unbinds this hand.
    if (!s.isEmpty() && m_serialForHand[1 - me] == s)
        m_serialForHand[1 - me].clear();
    m_serialForHand[me] = s;
    emit updated();
    emit polled();
}

QString TrackerPoseService::trackerSerialForHand(int hand) const
{
    return m_serialForHand[side(hand)];
}

void TrackerPoseService::setEditedWristOffsetMm(int hand, double x, double y, double z)
{
    double* o = m_editedOffsetMm[side(hand)];
    o[0] = x;
    o[1] = y;
    o[2] = z;
    // Edits stay apart from the applied offsets until commitWristOffsets(), and are signalled only
    // while markers are shown.
    if (m_showTrackerMarkers)
        emit polled();
}

void TrackerPoseService::commitWristOffsets()
{
    // Applies both hands together, whichever was edited.
    std::memcpy(m_appliedOffsetMm, m_editedOffsetMm, sizeof(m_appliedOffsetMm));
    emit polled();
}

void TrackerPoseService::setShowTrackerMarkers(bool on)
{
    if (on == m_showTrackerMarkers)
        return;
    m_showTrackerMarkers = on;
    emit polled();
}

} // namespace orv
