// The application's hub: owns every service (sessions, output, playback,
// trackers, body IK, calibration, view publisher), holds the AppState, runs
// live sessions and playback and forwards the services' events as its own
// signals. Lives on the GUI thread for the whole run; only onWorkerFrame runs
// on the hand worker threads. No slots: the UI calls the public operations.
#pragma once

#include "AppState.h"
#include "BodyIkService.h"
#include "CalibSessionController.h"
#include "CalibrationText.h"
#include "HandFrameSnapshot.h"
#include "HandId.h"
#include "HandWorker.h"
#include "LatestFrameSlot.h"
#include "OutputCoordinator.h"
#include "OutputSettings.h"
#include "PlaybackCoordinator.h"
#include "SessionManager.h"
#include "StatusPump.h"
#include "TrackerPoseService.h"
#include "VizFramePublisher.h"

#include <orvelle_magsensor.h>

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

class QThread;
class QTimer;

namespace orv {

class HandVizSink;

using MagInterfOptions = orvelle_magsensor::MagInterfOptions;

class AppController : public QObject {
    Q_OBJECT
public:
    explicit AppController(QObject* parent = nullptr);
    ~AppController() override;

    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // --- construction, state and teardown ---------------------------------
    bool initialize(QString* error = nullptr);
    AppState state() const { return m_state; }
    // Null detaches; returns only when no thread is still inside the old sink.
    void setVizSink(HandVizSink* sink);
    void requestSettings();
    void requestHelp();
    void requestAbout();
    void setTransportBarVisible(bool visible);
    bool isTransportBarVisible() const { return m_transportBarVisible; }
    void syncRecordState();

    QString currentUser() const { return m_currentUser; }
    OutputSettings outputSettings() const { return m_outputSettings; }
    bool isPlaybackActive() const { return m_playbackActive.load(); }
    // The left slot; the right one follows it directly.
    LatestFrameSlot* frameMailbox() { return m_frameSlots; }
    MagInterfOptions magInterfOptions() const { return m_magInterfOptions; }
    OutputCoordinator& outputCoordinator() { return m_output; }
    TrackerPoseService& trackerPoseService() { return m_trackers; }
    BodyIkService& bodyIkService() { return m_bodyIk; }
    bool isBodyIkDumpActive() const { return m_bodyIkDump != nullptr; }
    QString rawDumpDirectory() const { return m_rawDumpDir; }

    // --- live sessions ------------------------------------------------------
    void startSession();
    void stopSession();
    HandWorker* workerFor(HandId hand) const;
    bool isHandRunning(int hand) const;

    // --- frames ---------------------------------------------------------------
    // Hand worker thread: every live frame of a session.
    void onWorkerFrame(const HandFrameSnapshot& snap, std::int64_t token);
    bool isForearmMissing(int hand) const;
    bool lacksForearmData(int hand) const { return isForearmMissing(hand); }

    // --- ports ------------------------------------------------------------------
    void refreshPorts();

    // --- playback ---------------------------------------------------------------
    // progress (optional) follows the indexing of a long session and may
    // cancel it (a progress dialog's callback).
    bool enterPlayback(const QString& sessionDir, QString* error = nullptr,
                       const PlaybackCoordinator::OpenProgress& progress = {});
    void exitPlayback();
    void playbackTogglePlay();
    void playbackStepBackward();
    void playbackStepForward();
    void playbackSeek(int index);
    void playbackJumpToStart();
    void syncPlaybackState();

    // --- settings, view and solver controls ------------------------------------
    void setLeftPort(const QString& port);
    void setRightPort(const QString& port);
    void setBaudRate(int baud);
    void setHandTopology(int topology);
    void setHandStyle(const QString& style);
    void setRawStyle(const QString& style);
    void setBodyHandStyle(const QString& style);
    void setPage(const QString& page);
    void setLight(const QString& light);
    void setShowTrajectory(bool on);
    void setTrajectoryFilter(const QString& level);
    void setForearmFilter(const QString& level);
    void setBodyFilter(const QString& level);
    void setCapsuleThickness(int finger, int percent);
    void setShowRealCoilPosition(bool on);
    void setShowMagSourceAxes(bool on);
    void setWristRotationFromForearm(bool on);
    void setShowTotalTiming(bool on);
    void setShowModuleTimings(bool on);
    void setEnableZupt(bool on);
    void setEnablePureMag(bool on);
    void setPinchEnabled(bool on);
    void setMagDisturbEnabled(bool on);
    void setMagInterfOptions(const MagInterfOptions& options);
    void setTimeSyncEnabled(bool on);
    void setAhrsFollow(bool on);
    void setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg);
    void setViewActive(bool active);
    void pushViewConfig();
    void refreshView() { pushViewConfig(); }
    void zeroAhrs();

    // --- output settings ---------------------------------------------------------
    void applyOutputSettings(const OutputSettings& settings);
    void setTransportRecording(bool on);

    // --- users, bone lengths, heading trim, calibration -------------------------
    bool loginUser(const QString& name, QString* error = nullptr);
    void logoutUser();
    bool deleteUser(const QString& name, QString* error = nullptr);
    QString lastUserName() const;
    void loadBoneBaselines();
    bool baselineBoneLengths(int hand, BoneLengths* out) const;
    BoneLengths editedBoneLengths(int hand) const;
    void setEditedBoneLengths(int hand, const BoneLengths& lengths);
    bool applyBoneLengths(int hand, QString* error = nullptr);
    bool restoreDefaultCalibration(int hand, QString* error = nullptr);
    double headingTrimDeg(int hand) const;
    void setHeadingTrimDeg(int hand, double deg);
    bool saveHeadingTrim(int hand, QString* error = nullptr);
    bool startBasicCalibration(int hand, QString* error = nullptr);
    bool startPinchCalibration(int hand, QString* error = nullptr);
    void cancelCalibration();

    // --- trackers and body IK ---------------------------------------------------
    void setTrackerSource(TrackerSource source);
    void setSpatialLocateEnabled(bool on);
    void assignTrackerToHand(int hand, const QString& serial);
    QString trackerForHand(int hand) const;
    bool setTrackerOrigin(const QString& serial);
    void resetTrackerOrigin();
    bool isOpenVrReady() const;
    void setEditedWristOffsetMm(int hand, double x, double y, double z);
    void editedWristOffsetMm(int hand, double out[3]) const;
    void commitWristOffsets();
    void setShowTrackerMarkers(bool on);
    void setHalfBodyMode(bool on);
    bool startPicoTracker(int port, QString* error = nullptr);
    void stopPicoTracker();
    bool coilRootPose(int hand, float pos[3], float quat[4]) const;
    bool isBodyIkMode() const { return m_bodyIkMode; }
    void pushTrackerPoses();
    void updateBodyIk();

    // --- diagnostic dumps ---------------------------------------------------------
    bool startRawDump(QString* dir, QString* error = nullptr);
    void stopRawDump();
    bool startBodyIkDump(QString* path, QString* error = nullptr);
    void stopBodyIkDump();

signals:
    void stateChanged(orv::AppState state);
    void logMessage(QString line);
    void portsChanged(QStringList ports);
    void transportBarVisibilityChanged(bool visible);
    void settingsRequested();
    void helpRequested();
    void aboutRequested();
    void statusFrame(orv::HandFrameSnapshot snap);
    void csvRecordProgress(bool recording, int frames);
    void playbackProgress(int index, int count, qint64 currentMs, qint64 totalMs);
    void trackerUpdated();
    void trackerSourceChanged(orv::TrackerSource source);
    void spatialLocateChanged(bool enabled);
    void bodyIkModeChanged(bool active);
    void bodyIkForearmHintChanged();
    void bodyIkJointsUpdated();
    void coilRootPoseChanged();
    void magInterfOptionsChanged();
    void serialRawDumpChanged(bool recording);
    void calibProgress(QString line);
    void calibFinished(orv::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void hardwareInfoReady(orv::HandId hand, bool success, orv::HardwareDeviceInfo info, QString message);

private:
    // AppController.cpp
    void wireServices();
    void readStartupSettings();
    void emitState() { emit stateChanged(m_state); }
    void log(const QString& line) { emit logMessage(line); }
    void resetFrameSlots();
    void stopVizThread();

    // AppControllerSession.cpp
    void stopWorkersAndStreams();
    void wireWorker(HandWorker* worker, int slot);
    void startSecondHand(int baud, std::int64_t token);
    void onWorkerFailed(int slot, const QString& error);
    void onWorkerParamsReady(int slot, const QStringList& paths, HandId hand);
    void identifyHand(int slot, HandId hand);
    void onWorkerStreamingStarted();
    void onWorkerCoilRootPose(int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz);
    void onWorkerFinished(int slot);
    void onWorkerEnded(int slot);
    void clearIdentification();
    bool isCurrentSession(std::int64_t token) const { return token == m_sessionToken.load(); }

    // AppControllerFrames.cpp
    void requestStatusPass(int intervalMs);
    void onStatusTimer();
    void pumpStatus();
    void publishStatus(const HandFrameSnapshot& snap);
    void requestRepaint();

    // AppControllerPlayback.cpp
    void onPlaybackFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags);
    void onPlaybackPosition();
    void writePlayedFrame(const HandFrameSnapshot& snap);

    // AppControllerSettings.cpp
    void setTimingFlags();

    // AppControllerUsers.cpp
    void onHeadingSaveTimer(int hand);
    void flushHeadingSave(int hand);
    void flushHeadingSaves();
    bool rebuildIk(int hand);

    // AppControllerBody.cpp
    void onTrackerPolled();
    void setBodyIkMode(bool on);
    void clearBodyFrame();

    // AppControllerDumps.cpp
    void appendBodyIkDumpRecord(const float pico[30][10], bool leftValid, const float left[22][7], bool rightValid,
                                const float right[22][7], const float positions[64][3],
                                const float rotations[64][4]);

    // Read by threads other than the GUI thread (hand workers, the UDP send
    // thread, the publisher thread), so declared first: they are built before
    // and destroyed after every service that runs such a thread.
    LatestFrameSlot m_frameSlots[2];
    std::atomic<bool> m_playbackActive{false};
    std::atomic<std::int64_t> m_sessionToken{0};
    // One writer per slot at every moment: a live frame and a played frame
    // take the hand's writer lock, and the live one re-checks the playback
    // flag under it.
    std::mutex m_slotWriterMutex[2];
    // Guards the sink pointer against a detach while a worker thread is
    // inside requestRepaint.
    mutable std::shared_mutex m_sinkMutex;
    std::atomic<HandVizSink*> m_sink{nullptr};
    StatusPump m_statusPump;

    AppState m_state;
    MagInterfOptions m_magInterfOptions;
    QString m_currentUser;
    QThread* m_vizThread = nullptr;
    VizFramePublisher m_publisher;
    PlaybackCoordinator m_player;
    OutputCoordinator m_output;
    OutputSettings m_outputSettings;
    bool m_transportBarVisible = false;
    SessionManager m_sessions;
    int m_activeWorkers = 0;
    bool m_sessionFailed = false;

    struct CoilRootPose {
        bool valid = false;
        float pos[3] = {0, 0, 0};
        float quat[4] = {0, 0, 0, 0};
    };
    CoilRootPose m_coilRoot[2];
    QTimer* m_statusTimer = nullptr;
    int m_detectedHand[2] = {-1, -1};

    struct HandCalib {
        BoneLengths baseline;
        bool baselineLoaded = false;
        BoneLengths edited;
        AlongBoneMinimums minimums;
        double headingTrimDeg = 0.0;
        QTimer* headingSaveTimer = nullptr;
    };
    HandCalib m_calib[2];

    TrackerPoseService m_trackers;
    BodyIkService m_bodyIk;
    bool m_bodyIkMode = false;
    QString m_pageBeforeBody;
    std::int64_t m_lastJointsUpdatedMs = INT64_MIN / 2;   // steady ms
    std::int64_t m_lastBodyFrameMs = INT64_MIN / 2;

    std::unique_ptr<QFile> m_bodyIkDump;
    std::int64_t m_bodyIkDumpRecords = 0;
    QString m_rawDumpDir;

    CalibSessionController m_calibration;
};

} // namespace orv
