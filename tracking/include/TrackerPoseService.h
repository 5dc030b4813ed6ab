// Single owner of the external pose sources (SteamVR trackers, headset over
// UDP): tracker list, headset joints, hand bindings, wrist offsets and the
// spatial-locate and marker switches. This version has no source behind it
// yet: OpenVR never initialises and the headset receiver never listens, so it
// reports no trackers and no headset data; the poll timer, the signals and
// the bookkeeping already behave as they will. GUI thread only.
#pragma once

#include "HandId.h"
#include "TrackerTypes.h"

#include <QList>
#include <QObject>

#include <cstdint>

class QTimer;

namespace orv {

class TrackerPoseService : public QObject {
    Q_OBJECT
public:
    explicit TrackerPoseService(QObject* parent = nullptr);
    ~TrackerPoseService() override;

    // Once only: creates the 2000 ms poll timer and polls at once.
    void startPolling();
    void poll();
    void shutdown();

    void setSource(TrackerSource source);
    TrackerSource source() const { return m_source; }
    bool isOpenVrReady() const;
    bool isOpenVrInitialized() const { return m_openVrInitialized; }
    QList<TrackerDeviceState> trackers() const { return m_trackers; }
    QList<TrackerDeviceState> picoTrackers() const { return m_picoTrackers; }

    bool setTrackerOrigin(const QString& serial);
    void resetTrackerOrigin();
    void refresh();

    bool startPico(int port, QString* error = nullptr);
    void stopPico();
    bool isPicoListening() const { return m_picoListening; }
    bool hasPicoData() const { return m_picoHasData; }
    quint16 picoPort() const { return m_picoPort; }
    qint64 picoPacketCount() const { return m_picoPacketCount; }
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
    bool initOpenVr(QString* error);
    void shutdownOpenVr();
    void stopPicoReceiver();
    void setIntervalIfDifferent(int ms);

    QTimer* m_pollTimer = nullptr;
    QList<TrackerDeviceState> m_trackers;       // SteamVR rows, origin applied
    QList<TrackerDeviceState> m_picoTrackers;
    TrackerSource m_source = TrackerSource::Vive;
    bool m_openVrInitialized = false;
    bool m_connectedLogged = false;
    bool m_unavailableLogged = false;
    qint64 m_nextRetryMs = 0;                   // wall clock, ms since the epoch
    qint64 m_lastUpdatedMs = 0;
    bool m_spatialLocate = false;
    QString m_serialForHand[2];
    double m_editedOffsetMm[2][3] = {{0, 0, 0}, {0, 0, 0}};
    double m_appliedOffsetMm[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool m_showTrackerMarkers = false;

    bool m_picoListening = false;
    bool m_picoHasData = false;
    quint16 m_picoPort = 16000;
    qint64 m_picoPacketCount = 0;
    qint64 m_picoLastPacketMs = 0;              // wall clock
    float m_picoJoints[30][10] = {};
    PicoControllerState m_picoControllers[2];
};

} // namespace orv
