// The application's controller: owns every service (frame hub, live session,
// sessions, output, playback switch, trackers, body tracking, body IK, the bone and
// trim editor, dumps, calibration, view publisher), holds the AppState, wires
// the services together and forwards their events as its own signals; the
// feature logic lives in the services. Lives on the GUI thread for the whole
// run; only onWorkerFrame (a forwarder to the frame hub) runs on the hand
// worker threads. No slots: the UI calls the public operations.
#pragma once

#include "AppState.h"
#include "HandId.h"
#include "OutputSettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

// What the signals below carry by value, for the generated signal code.
Q_MOC_INCLUDE("HandFrameSnapshot.h")
Q_MOC_INCLUDE("HardwareDeviceInfo.h")
Q_MOC_INCLUDE("TrackerTypes.h")

class QThread;

namespace orvelle_magsensor {
struct MagInterfOptions;
}

namespace orv {

class BodyIkService;
class BodyTrackingStep;
class BoneTrimEditor;
class CalibSessionController;
class FrameHub;
class HandVizSink;
class HandWorker;
class LatestFrameSlot;
class LiveSession;
class OutputCoordinator;
class PlaybackSwitch;
class RawDumpSession;
class SessionManager;
class TrackerPoseService;
class ViewSolverControls;
class VizFramePublisher;
enum class TrackerSource : int;
struct BoneLengths;
struct HandFrameSnapshot;
struct HardwareDeviceInfo;
struct PlaybackOpenWatch;
struct StreamHealth;
struct TrackerStatus;
struct UdpSendCounts;
struct BodyJointRow;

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
    bool isPlaybackActive() const;
    // The left slot; the right one follows it directly.
    LatestFrameSlot* frameMailbox();
    MagInterfOptions magInterfOptions() const;
    // The services themselves, for the scripted run and the tests; the
    // windows read what they show through the queries below.
    OutputCoordinator& outputCoordinator() { return *m_output; }
    TrackerPoseService& trackerPoseService() { return *m_trackers; }
    BodyIkService& bodyIkService() { return *m_bodyIk; }
    // picoFresh: a headset datagram within freshMs (0: not asked).
    TrackerStatus trackerStatus(int freshMs = 0) const;
    UdpSendCounts udpSendCounts() const;
    QList<BodyJointRow> bodyJointTable() const;
    // Called when a take ends by itself (its files failed to open, a write
    // error): the request turns off without a state change the window sees.
    void setRecordingAbortedHandler(std::function<void()> handler) { m_recordingAborted = std::move(handler); }
    bool isBodyIkDumpActive() const;
    QString rawDumpDirectory() const;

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
    // Opens on the calling thread; progress (optional) follows the indexing
    // of a long session and may cancel it.
    bool enterPlayback(const QString& sessionDir, QString* error = nullptr,
                       const std::function<bool(std::int64_t done, std::int64_t total)>& progress = {});
    // enterPlayback with the session indexed on a thread of its own, so the
    // window stays live while a long session opens; the watch hears the
    // progress and the end. False (nothing changes) while an open runs.
    bool beginEnterPlayback(const QString& sessionDir, PlaybackOpenWatch watch);
    // The running open ends as a failed one: back to live, its text in the run log.
    void cancelPlaybackOpen();
    bool isPlaybackOpening() const;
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
    // Length of one calibration countdown second (tests shorten it).
    void setCalibTickIntervalMs(int ms);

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
    // The hand's stream: stalled, CRC errors and resyncs per second (0 left,
    // any other value right); all clear outside a session.
    StreamHealth streamHealth(int hand) const;
    bool isBodyIkMode() const;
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
    void wireServices();
    void readStartupSettings();
    void emitState() { emit stateChanged(m_state); }
    void log(const QString& line) { emit logMessage(line); }
    void stopVizThread();
    void configureWorker(HandWorker* worker);
    void publishStatus(const HandFrameSnapshot& snap);
    void onBodyModeChanged(bool on);
    void clearBodyFrame();

    // Members are destroyed in reverse order, so whatever a thread other than
    // the GUI thread reads comes first: the frame hub (hand workers, the UDP
    // send thread, the publisher thread) outlives the output side and the
    // publisher that run such threads, and the sessions (hand worker threads)
    // outlive every service that asks them for a worker.
    std::unique_ptr<FrameHub> m_hub;
    AppState m_state;
    QString m_currentUser;
    OutputSettings m_outputSettings;
    std::function<void()> m_recordingAborted;
    bool m_transportBarVisible = false;
    QString m_pageBeforeBody;
    QThread* m_vizThread = nullptr;
    std::unique_ptr<VizFramePublisher> m_publisher;
    std::unique_ptr<OutputCoordinator> m_output;
    std::unique_ptr<PlaybackSwitch> m_playback;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<BoneTrimEditor> m_boneTrim;
    std::unique_ptr<TrackerPoseService> m_trackers;
    std::unique_ptr<BodyIkService> m_bodyIk;
    std::unique_ptr<BodyTrackingStep> m_body;
    std::unique_ptr<RawDumpSession> m_rawDump;
    std::unique_ptr<LiveSession> m_live;
    std::unique_ptr<CalibSessionController> m_calibration;
    std::unique_ptr<ViewSolverControls> m_controls;
};

} // namespace orv
