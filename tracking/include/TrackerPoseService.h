// Single owner of the external pose sources (SteamVR trackers through
// OpenVR, the headset over UDP): tracker lists, headset joints, hand bindings,
// wrist offsets and the spatial-locate and marker switches. Polls its source
// from a timer (11 ms while data flows, else 2 s); intervals, freshness and
// retries run on the steady clock. GUI thread only.
#pragma once

#include "HandId.h"
#include "OpenVrTrackerSource.h"
#include "PicoUdpTrackerSource.h"
#include "TrackerTypes.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>

class QEventLoop;
class QTimer;

namespace orv {

class TrackerPoseService : public QObject {
    Q_OBJECT
public:
    // Steady milliseconds; tests may inject their own.
    using Clock = std::function<qint64()>;

    explicit TrackerPoseService(QObject* parent = nullptr);
    ~TrackerPoseService() override;

    void setClock(Clock clock);
    int pollIntervalMs() const;   // -1 before startPolling

    // Once only: creates the 2000 ms poll timer and polls at once.
    void startPolling();
    void poll();
    void shutdown();

    void setSource(TrackerSource source);
    TrackerSource source() const { return m_source; }
    bool isOpenVrReady() const;
    bool isOpenVrInitialized() const { return m_openVr.isInitialized(); }
    const OpenVrTrackerSource& openVrSource() const { return m_openVr; }
    QList<TrackerDeviceState> trackers() const { return m_trackers; }
    QList<TrackerDeviceState> picoTrackers() const { return m_picoTrackers; }

    bool setTrackerOrigin(const QString& serial);
    void resetTrackerOrigin();
    void refresh();

    // Waits up to 3 s for the first datagram in a nested event loop; refused
    // while a wait is already running.
    bool startPico(int port, QString* error = nullptr);
    // Also ends a running connect wait.
    void stopPico();
    bool isPicoConnecting() const { return m_picoConnecting; }
    bool isPicoListening() const { return m_pico.isListening(); }
    bool hasPicoData() const { return m_pico.hasData(); }
    quint16 picoPort() const { return m_pico.port(); }
    qint64 picoPacketCount() const { return m_pico.packetCount(); }
    bool isPicoDataFresh(int maxAgeMs) const;
    bool readPicoJoints(float out[30][10]) const;
    void readPicoControllers(PicoControllerState out[2]) const;

    void setSpatialLocate(bool on);
    bool spatialLocate() const { return m_spatialLocate; }

    // hand 0 left, any other value right.
    void assignTrackerToHand(int hand, const QString& serial);
    QString trackerSerialForHand(int hand) const;
    void setEditedWristOffsetMm(int hand, double x, double y, double z);
    const double* editedWristOffsetMm(int hand) const { return m_editedOffsetMm[side(hand)]; }
    const double* appliedWristOffsetMm(int hand) const { return m_appliedOffsetMm[side(hand)]; }
    void commitWristOffsets();
    void setShowTrackerMarkers(bool on);
    bool showTrackerMarkers() const { return m_showTrackerMarkers; }

signals:
    void polled();
    void updated();
    void sourceChanged(orv::TrackerSource source);
    void spatialLocateChanged(bool enabled);
    void logMessage(QString line);

private:
    static int side(int hand) { return handFromInt(hand); }
    void shutdownOpenVr();
    void drainPico();
    void forwardPicoLog();
    void stopPicoReceiver();
    void setIntervalIfDifferent(int ms);
    bool refuseWhileConnecting(const char* what);

    Clock m_clock;
    OpenVrTrackerSource m_openVr;
    PicoUdpTrackerSource m_pico;
    bool m_picoConnecting = false;
    QEventLoop* m_picoWait = nullptr;   // the running connect wait
    bool m_picoWaitStopped = false;     // stopPico ended it
    bool m_picoStaleLogged = false;

    QTimer* m_pollTimer = nullptr;
    QList<TrackerDeviceState> m_trackers;       // SteamVR rows, origin applied
    QList<TrackerDeviceState> m_picoTrackers;
    TrackerSource m_source = TrackerSource::Vive;
    bool m_connectedLogged = false;
    bool m_unavailableLogged = false;
    qint64 m_nextRetryMs = 0;                   // steady clock, ms; 0 = at once
    qint64 m_lastUpdatedMs = 0;                 // steady clock, ms
    bool m_spatialLocate = false;
    QString m_serialForHand[2];
    double m_editedOffsetMm[2][3] = {{0, 0, 0}, {0, 0, 0}};
    double m_appliedOffsetMm[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool m_showTrackerMarkers = false;
};

} // namespace orv
