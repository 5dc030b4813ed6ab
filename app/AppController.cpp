// Construction, wiring, state and teardown of the controller.
#include "AppController.h"

#include "AppLog.h"
#include "BodyIkService.h"
#include "BodyTrackingStep.h"
#include "BoneTrimEditor.h"
#include "CalibSessionController.h"
#include "FrameHub.h"
#include "LiveSession.h"
#include "OutputCoordinator.h"
#include "PlaybackCoordinator.h"
#include "PlaybackSwitch.h"
#include "RawDumpSession.h"
#include "SessionManager.h"
#include "TrackerPoseService.h"
#include "ViewSolverControls.h"
#include "VizFramePublisher.h"
#include "HandVizSink.h"
#include "HandWorker.h"
#include "SettingsStore.h"
#include "StateSettings.h"
#include "WorkerCommands.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace orv {

namespace {

// Bounds only the first wait in stopVizThread. Running past it costs a warning, because an
// unbounded wait follows.
constexpr int kVizThreadWaitMs = 3000;

// Qt can queue a signal argument to another thread only if its type is registered. The static
// local runs the lambda on the first call, so a second controller in the same process registers
// nothing again.
void registerMetaTypesOnce()
{
    static const bool done = [] {
        registerHandWorkerMetaTypes();
        qRegisterMetaType<AppState>("orv::AppState");
        qRegisterMetaType<OutputSettings>("orv::OutputSettings");
        return true;
    }();
    (void)done;
}

} // namespace

// Members are initialised in declaration order, so the header must keep each service ahead of
// those that take a reference to it here. The hooks capture only this and may reach members that
// are built later: the live session's worker hook ends in configureWorker, which reads m_controls.
// No hook may therefore be called from a service's own constructor.
AppController::AppController(QObject* parent)
    : QObject(parent),
      m_hub(std::make_unique<FrameHub>()),
      m_publisher(std::make_unique<VizFramePublisher>(this)),
      m_output(std::make_unique<OutputCoordinator>(this)),
      m_playback(std::make_unique<PlaybackSwitch>(
          PlaybackSwitch::Services{*m_hub, *m_output, m_state},
          PlaybackSwitch::Hooks{[this] { emitState(); }, [this](const QString& line) { log(line); },
                                [this] {
                                    // The request and the running recording are tracked apart, so
                                    // a request that has not yet become a recording is withdrawn
                                    // as well.
                                    if (m_state.recording || m_outputSettings.record)
                                        setTransportRecording(false);
                                }})),
      m_sessions(std::make_unique<SessionManager>([this](const QString& line) { log(line); })),
      m_boneTrim(std::make_unique<BoneTrimEditor>(*m_sessions, [this](const QString& line) { log(line); })),
      m_trackers(std::make_unique<TrackerPoseService>(this)),
      m_bodyIk(std::make_unique<BodyIkService>()),
      m_body(std::make_unique<BodyTrackingStep>(BodyTrackingStep::Services{
          *m_hub, *m_trackers, *m_bodyIk, *m_output, *m_publisher, *m_sessions, m_state})),
      m_rawDump(std::make_unique<RawDumpSession>(
          [this] {
              // Gathered anew on each call, so a dump sees the workers that exist at that moment
              // and not a list from construction time.
              std::vector<HandWorker*> workers;
              forEachWorker(*m_sessions, [&](HandWorker* worker) { workers.push_back(worker); });
              return workers;
          },
          [this](const QString& line) { log(line); })),
      m_live(std::make_unique<LiveSession>(
          LiveSession::Services{*m_hub, *m_sessions, *m_output, *m_publisher, m_state},
          LiveSession::Hooks{[this] { emitState(); }, [this](const QString& line) { log(line); },
                             [this] { return m_currentUser; },
                             [this](HandWorker* worker) { configureWorker(worker); }, [this] { stopRawDump(); },
                             [this] {
                                 // The same two steps as stopPicoTracker, in the same order: the
                                 // source stops, then the solver is reset.
                                 m_trackers->stopPico();
                                 m_bodyIk->reset();
                             }})),
      m_calibration(std::make_unique<CalibSessionController>(this)),
      m_controls(std::make_unique<ViewSolverControls>(
          ViewSolverControls::Services{m_state, *m_hub, *m_publisher, *m_sessions},
          ViewSolverControls::Hooks{[this] { emitState(); }, [this](const QString& line) { log(line); },
                                    [this] { return m_body->isBodyIkMode(); },
                                    [this] { m_live->clearIdentification(); },
                                    [this] { emit magInterfOptionsChanged(); }}))
{
    // The readers on other threads get the slots and the gate flag before any
    // of them can run a frame.
    m_hub->attachReaders(m_output.get(), m_publisher.get());
    // The first callback tells the hub whether the state already shows a running session. When it
    // returns true, publishStatus has no state change left to make. The text is compared
    // literally, so it must stay identical to the one publishStatus writes.
    m_hub->setStatusPublisher(
        [this] { return m_state.framesSeen && m_state.statusText == QStringLiteral("运行中"); },
        [this](const HandFrameSnapshot& snap) { publishStatus(snap); });

    // Must come before the thread starts and before the signals are wired, so that no queued
    // delivery meets an unregistered type.
    registerMetaTypesOnce();

    // As a child object the thread is deleted by the QObject base, after the controller's own
    // members are gone. The destructor has to end it first, since deleting a running QThread
    // aborts the program.
    m_vizThread = new QThread(this);
    m_vizThread->setObjectName(QStringLiteral("VizPublisherThread"));
    // There is no sink yet; setVizSink repeats this call with the real one.
    m_publisher->attach(m_hub->frameSlots(), nullptr, m_vizThread);
    m_vizThread->start(QThread::InheritPriority);

    // Wiring comes before the settings are applied, so log lines and recording signals raised by
    // applyOutputSettings already find their receivers.
    wireServices();
    readStartupSettings();

    // readStartupSettings only fills m_state and tells nobody, so the publisher is handed its AHRS
    // values here.
    m_publisher->setAhrsFollow(m_state.ahrsFollow);
    m_publisher->setAhrsOffsets(m_state.ahrsRollOffsetDeg, m_state.ahrsPitchOffsetDeg, m_state.ahrsYawOffsetDeg);

    applyOutputSettings(loadOutputSettings());
    refreshPorts();
    // Nobody has logged in at this point, so the baselines are loaded for an empty user name, as
    // they are after logoutUser.
    loadBoneBaselines();
}

// Call this once only: a second call would double each connection and deliver every signal twice.
// Signals that need no handling are chained straight to the controller's own. The others go
// through lambdas with this as context, which makes them run in the controller's thread and
// disconnects them when it dies.
void AppController::wireServices()
{
    connect(m_output.get(), &OutputCoordinator::statusMessage, this, &AppController::logMessage);
    // Start and finish both end in syncRecordState, which asks the coordinator for the current
    // values and ignores what the signal carries. A repeated signal therefore changes nothing.
    connect(m_output.get(), &OutputCoordinator::recordingStarted, this, [this] { syncRecordState(); });
    connect(m_output.get(), &OutputCoordinator::recordingFinished, this, [this](int) { syncRecordState(); });
    // A recording that ended by itself also clears the request in our copy.
    connect(m_output.get(), &OutputCoordinator::recordingRequestChanged, this, [this](bool on) {
        m_outputSettings.record = on;
        syncRecordState();
        // The callback is optional. It runs after the sync, so it finds m_state already up to
        // date.
        if (!on && m_recordingAborted)
            m_recordingAborted();
    });

    connect(&m_playback->player(), &PlaybackCoordinator::statusMessage, this, &AppController::logMessage);
    connect(m_playback.get(), &PlaybackSwitch::statusFrame, this, &AppController::statusFrame);
    connect(m_playback.get(), &PlaybackSwitch::progress, this, &AppController::playbackProgress);

    connect(m_trackers.get(), &TrackerPoseService::polled, this, [this] { m_body->onTrackerPolled(); });
    connect(m_body.get(), &BodyTrackingStep::modeChanged, this, [this](bool on) { onBodyModeChanged(on); });
    connect(m_body.get(), &BodyTrackingStep::jointsUpdated, this, &AppController::bodyIkJointsUpdated);
    connect(m_body.get(), &BodyTrackingStep::logMessage, this, &AppController::logMessage);
    connect(m_trackers.get(), &TrackerPoseService::updated, this, &AppController::trackerUpdated);
    // Listeners hear of the new source first. Then the poses are pushed and the body step is
    // updated at once, in that order, without waiting for the next poll.
    connect(m_trackers.get(), &TrackerPoseService::sourceChanged, this, [this](TrackerSource source) {
        emit trackerSourceChanged(source);
        pushTrackerPoses();
        updateBodyIk();
    });
    connect(m_trackers.get(), &TrackerPoseService::spatialLocateChanged, this, [this](bool enabled) {
        emit spatialLocateChanged(enabled);
        updateBodyIk();
    });
    connect(m_trackers.get(), &TrackerPoseService::logMessage, this, &AppController::logMessage);
    connect(m_rawDump.get(), &RawDumpSession::changed, this, &AppController::serialRawDumpChanged);
    connect(m_live.get(), &LiveSession::coilRootPoseChanged, this, &AppController::coilRootPoseChanged);

    // The calibration controller reaches the workers and the state record through these hooks. The
    // worker is looked up on each call, so one created by a later session is found too.
    CalibSessionController::Hooks calibHooks;
    calibHooks.workerForHand = [this](HandId hand) { return m_sessions->worker(hand); };
    calibHooks.isHandRunning = [this](HandId hand) { return m_sessions->hasWorker(hand); };
    calibHooks.setCalibrating = [this](bool on) {
        // A repeated value emits nothing. logoutUser and deleteUser read this flag to tell whether
        // a calibration is under way, so it has to follow both its start and its end.
        if (m_state.calibrating == on)
            return;
        m_state.calibrating = on;
        emitState();
    };
    // The baselines are reloaded before the state goes out, so a listener that reads bone lengths
    // on the state change gets those of the new profile.
    calibHooks.notifyProfileChanged = [this] {
        loadBoneBaselines();
        emitState();
    };
    m_calibration->setHooks(std::move(calibHooks));
    connect(m_calibration.get(), &CalibSessionController::calibProgress, this, &AppController::calibProgress);
    connect(m_calibration.get(), &CalibSessionController::calibFinished, this, &AppController::calibFinished);
    connect(m_calibration.get(), &CalibSessionController::calibRecordStatus, this, &AppController::calibRecordStatus);
    connect(m_calibration.get(), &CalibSessionController::calibGuideChanged, this, &AppController::calibGuideChanged);
    connect(m_calibration.get(), &CalibSessionController::logMessage, this, &AppController::logMessage);
}

// A default QSettings takes its location from the application and organisation names, which must
// therefore be set before the controller is built. The values go into m_state without any signal;
// initialize publishes them.
void AppController::readStartupSettings()
{
    QSettings settings;
    readStateSettings(settings, &m_state);
}

// Cannot fail as written: it returns true and leaves the error argument untouched. The view
// configuration and the state go out before the tracker polling starts.
bool AppController::initialize(QString* /*error*/)
{
    m_state.statusText = QStringLiteral("壳已就绪");
    pushViewConfig();
    emitState();
    m_trackers->startPolling();
    return true;
}

// The hub and the publisher each hold the sink, so both must be switched or one would go on using
// the old one. The sink stays the caller's property; pass null before deleting it.
void AppController::setVizSink(HandVizSink* sink)
{
    m_hub->setSink(sink);
    // The publisher likewise waits for a drain that is inside the old sink.
    m_publisher->attach(m_hub->frameSlots(), sink, m_vizThread);
    if (!sink)
        return;
    // A new sink knows none of the current options, so they are replayed from m_state. A display
    // option missing from this list would reach the sink only when the user next changes it.
    pushViewConfig();
    sink->setShowMagSourceAxes(m_state.showMagSourceAxes);
    sink->setWristRotationFromForearm(m_state.wristRotationFromForearm);
    sink->setForearmFilterLevel(m_state.forearmFilter);
    sink->setBodyFilterLevel(m_state.bodyFilter);
    // The state keeps a percentage per finger, indexed 0 to 4, while the sink takes the scale that
    // capsuleScale makes of it.
    for (int finger = 0; finger < 5; ++finger)
        sink->setCapsuleThickness(finger, capsuleScale(m_state.capsuleThicknessPct[finger]));
}

bool AppController::isPlaybackActive() const
{
    return m_hub->isPlaybackActive();
}

// The slots belong to the hub, so the pointer is borrowed and ends with the controller.
LatestFrameSlot* AppController::frameMailbox()
{
    return m_hub->frameSlots();
}

QString AppController::rawDumpDirectory() const
{
    return m_rawDump->directory();
}

bool AppController::isBodyIkDumpActive() const
{
    return m_body->dump().isActive();
}

bool AppController::isBodyIkMode() const
{
    return m_body->isBodyIkMode();
}

// Like requestHelp and requestAbout, this only raises a signal. Nothing opens unless a receiver is
// connected.
void AppController::requestSettings()
{
    emit settingsRequested();
}

void AppController::requestHelp()
{
    emit helpRequested();
}

void AppController::requestAbout()
{
    emit aboutRequested();
}

// An unchanged value is dropped, so a listener that writes the same value back does not start a
// loop.
void AppController::setTransportBarVisible(bool visible)
{
    if (visible == m_transportBarVisible)
        return;
    m_transportBarVisible = visible;
    emit transportBarVisibilityChanged(visible);
}

// Brings m_state in line with the coordinator and emits as little as possible. A start or stop
// sends both the progress and the full state. A mere count change, say from 120 to 150 frames
// while recording, sends only the progress signal, and no change sends nothing. The fields are
// written before the signals, so listeners read the new values.
void AppController::syncRecordState()
{
    const bool recording = m_output->isRecording();
    const int frames = m_output->recordedFrameCount();
    if (recording != m_state.recording) {
        m_state.recording = recording;
        m_state.recordedFrames = frames;
        emit csvRecordProgress(recording, frames);
        emitState();
    } else if (frames != m_state.recordedFrames) {
        m_state.recordedFrames = frames;
        emit csvRecordProgress(recording, frames);
    }
}

void AppController::stopVizThread()
{
    // The timer goes first, while the thread's event loop is still running.
    m_publisher->stopTimer();
    // quit only asks the event loop to end. A handler under way finishes first, so the thread is
    // known to be gone only once wait returns true.
    m_vizThread->quit();
    if (m_vizThread->wait(kVizThreadWaitMs))
        return;
    // The thread reads the frame slots and the publisher, which die with us:
    // it only runs a short drain, so wait for that rather than free them under it.
    qCWarning(lcApp, "VizPublisherThread did not stop within %d ms; waiting for it", kVizThreadWaitMs);
    m_vizThread->wait();
}

// The order matters: dumps, calibration and pending saves finish while the workers still exist,
// then the sources of frames and poses stop, then the sink is detached and the thread ends. Only
// after that may the members be destroyed.
AppController::~AppController()
{
    // The dump session finds its workers through m_sessions, so it has to stop before stopAll.
    stopRawDump();
    stopBodyIkDump();
    // Cancelling may call the hooks, which use the sessions and emit the state, so both must still
    // be intact.
    m_calibration->cancel();
    // A trim change still waiting for its debounce is the user's last word.
    m_boneTrim->flushHeadingSaves();
    m_sessions->stopAll();
    m_hub->stopStatusPasses();
    m_trackers->shutdown();
    // Detached from both holders, as in setVizSink, so that nothing touches the sink during the
    // rest of the teardown.
    m_hub->setSink(nullptr);
    m_publisher->attach(m_hub->frameSlots(), nullptr, m_vizThread);
    stopVizThread();
    // Members go in reverse order; the frame hub is declared first so it
    // outlives the UDP send thread and the publisher.
}

// --- view, solver and connection options (ViewSolverControls) ----------------

void AppController::setLeftPort(const QString& port) { m_controls->setLeftPort(port); }
void AppController::setRightPort(const QString& port) { m_controls->setRightPort(port); }
void AppController::setBaudRate(int baud) { m_controls->setBaudRate(baud); }
void AppController::setHandTopology(int topology) { m_controls->setHandTopology(topology); }
void AppController::setHandStyle(const QString& style) { m_controls->setHandStyle(style); }
void AppController::setRawStyle(const QString& style) { m_controls->setRawStyle(style); }
void AppController::setBodyHandStyle(const QString& style) { m_controls->setBodyHandStyle(style); }
void AppController::setPage(const QString& page) { m_controls->setPage(page); }
void AppController::setLight(const QString& light) { m_controls->setLight(light); }
void AppController::setShowTrajectory(bool on) { m_controls->setShowTrajectory(on); }
void AppController::setTrajectoryFilter(const QString& level) { m_controls->setTrajectoryFilter(level); }
void AppController::setForearmFilter(const QString& level) { m_controls->setForearmFilter(level); }
void AppController::setBodyFilter(const QString& level) { m_controls->setBodyFilter(level); }
// Takes the same finger index, 0 to 4, and percentage that setVizSink replays to a new sink.
void AppController::setCapsuleThickness(int finger, int percent) { m_controls->setCapsuleThickness(finger, percent); }
void AppController::setShowRealCoilPosition(bool on) { m_controls->setShowRealCoilPosition(on); }
void AppController::setShowMagSourceAxes(bool on) { m_controls->setShowMagSourceAxes(on); }
void AppController::setWristRotationFromForearm(bool on) { m_controls->setWristRotationFromForearm(on); }
void AppController::setShowTotalTiming(bool on) { m_controls->setShowTotalTiming(on); }
void AppController::setShowModuleTimings(bool on) { m_controls->setShowModuleTimings(on); }
void AppController::setEnableZupt(bool on) { m_controls->setEnableZupt(on); }
void AppController::setEnablePureMag(bool on) { m_controls->setEnablePureMag(on); }
void AppController::setPinchEnabled(bool on) { m_controls->setPinchEnabled(on); }
void AppController::setMagDisturbEnabled(bool on) { m_controls->setMagDisturbEnabled(on); }
// These options are read from m_controls and not from the state record; configureWorker fetches
// them from there too.
MagInterfOptions AppController::magInterfOptions() const { return m_controls->magInterfOptions(); }
void AppController::setMagInterfOptions(const MagInterfOptions& options) { m_controls->setMagInterfOptions(options); }
void AppController::setTimeSyncEnabled(bool on) { m_controls->setTimeSyncEnabled(on); }
void AppController::setAhrsFollow(bool on) { m_controls->setAhrsFollow(on); }
void AppController::setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg)
{
    m_controls->setAhrsOffsets(rollDeg, pitchDeg, yawDeg);
}
void AppController::setViewActive(bool active) { m_controls->setViewActive(active); }
// Also called inside the controller after the page or the sink has changed; update m_state first.
void AppController::pushViewConfig() { m_controls->pushViewConfig(); }
void AppController::zeroAhrs() { m_controls->zeroAhrs(); }

} // namespace orv
