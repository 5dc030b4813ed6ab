#include "TrackerPoseService.h"

#include "ErrorText.h"

#include <QDateTime>
#include <QTimer>

#include <cstring>

namespace orv {

namespace {
constexpr int kIdleIntervalMs = 2000;
constexpr int kActiveIntervalMs = 11;
constexpr qint64 kUpdateSpacingMs = 49;
}

TrackerPoseService::TrackerPoseService(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<TrackerSource>("orv::TrackerSource");
}

TrackerPoseService::~TrackerPoseService()
{
    shutdown();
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
    if (m_pollTimer && m_pollTimer->interval() != ms)
        m_pollTimer->setInterval(ms);
}

void TrackerPoseService::poll()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_source == TrackerSource::Pico) {
        setIntervalIfDifferent(m_picoListening ? kActiveIntervalMs : kIdleIntervalMs);
    } else {
        if (!m_openVrInitialized) {
            setIntervalIfDifferent(kIdleIntervalMs);
            if (now < m_nextRetryMs)
                return;
            QString error;
            if (!initOpenVr(&error)) {
                m_nextRetryMs = now + kIdleIntervalMs;
                if (!m_unavailableLogged) {
                    emit logMessage(QStringLiteral("[openvr] 暂不可用（将每 2s 重试）: %1").arg(error));
                    m_unavailableLogged = true;
                }
                if (!m_trackers.isEmpty()) {
                    m_trackers.clear();
                    emit updated();
                }
                emit polled();
                return;
            }
            m_nextRetryMs = 0;
            m_unavailableLogged = false;
        }
        setIntervalIfDifferent(kActiveIntervalMs);
    }
    emit polled();
    if (now - m_lastUpdatedMs > kUpdateSpacingMs) {
        m_lastUpdatedMs = now;
        emit updated();
    }
}

bool TrackerPoseService::initOpenVr(QString* error)
{
    // No SteamVR source in this build.
    setError(error, QStringLiteral("未接入 OpenVR 运行库"));
    return false;
}

void TrackerPoseService::shutdownOpenVr()
{
    m_openVrInitialized = false;
    m_connectedLogged = false;
}

void TrackerPoseService::stopPicoReceiver()
{
    m_picoListening = false;
}

void TrackerPoseService::shutdown()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    shutdownOpenVr();
    stopPicoReceiver();
}

void TrackerPoseService::setSource(TrackerSource source)
{
    if (source == m_source)
        return;
    if (m_spatialLocate) {
        m_spatialLocate = false;
        emit spatialLocateChanged(false);
        emit polled();
    }
    if (source == TrackerSource::Pico) {
        shutdownOpenVr();
        m_trackers.clear();
    } else {
        stopPicoReceiver();
        m_picoTrackers.clear();
    }
    m_source = source;
    emit sourceChanged(source);
    emit updated();
    emit polled();
}

bool TrackerPoseService::isOpenVrReady() const
{
    return m_source == TrackerSource::Vive && m_openVrInitialized;
}

bool TrackerPoseService::setTrackerOrigin(const QString& serial)
{
    if (m_source == TrackerSource::Pico)
        return false;
    for (const TrackerDeviceState& t : m_trackers) {
        if (t.serial == serial && t.poseValid) {
            emit updated();
            emit polled();
            return true;
        }
    }
    return false;
}

void TrackerPoseService::resetTrackerOrigin()
{
    refresh();
}

void TrackerPoseService::refresh()
{
    if (m_source != TrackerSource::Vive)
        return;
    emit updated();
    emit polled();
}

bool TrackerPoseService::startPico(int port, QString* error)
{
    if (m_source != TrackerSource::Pico) {
        setError(error, QStringLiteral("当前不是 PICO Tracker 源"));
        return false;
    }
    m_picoPort = static_cast<quint16>(port);
    const QString text = QStringLiteral("未接入 PICO 接收端");
    emit logMessage(QStringLiteral("[pico] 连接失败: %1").arg(text));
    setError(error, text);
    return false;
}

void TrackerPoseService::stopPico()
{
    if (!m_picoListening && !m_picoHasData)
        return;
    stopPicoReceiver();
    m_picoHasData = false;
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
    if (!m_picoListening || !m_picoHasData || m_picoLastPacketMs <= 0)
        return false;
    return QDateTime::currentMSecsSinceEpoch() - m_picoLastPacketMs <= maxAgeMs;
}

bool TrackerPoseService::readPicoJoints(float out[30][10]) const
{
    if (!m_picoHasData || !out)
        return false;
    std::memcpy(out, m_picoJoints, sizeof(m_picoJoints));
    return true;
}

void TrackerPoseService::readPicoControllers(PicoControllerState out[2]) const
{
    if (!out)
        return;
    out[0] = m_picoControllers[0];
    out[1] = m_picoControllers[1];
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
    if (m_showTrackerMarkers)
        emit polled();
}

void TrackerPoseService::commitWristOffsets()
{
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
