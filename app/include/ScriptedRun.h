// The unattended run driven by ORV_AUTO_* environment variables: log in, set
// the ports, stream for a while (optionally recording), stop and quit. Its
// exit code tells a script whether anything was achieved. GUI thread only.
#pragma once

#include "ScriptedCalibration.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace orv {

class AppController;
struct AppState;

// What the environment asks for; read without side effects.
struct AutoRunPlan {
    bool active = false;        // any of ORV_AUTO_LEFT/RIGHT/COM set
    int topology = 0;           // 0 one glove, 1 two gloves
    QString leftPort;           // port 1 (the single glove's port)
    QString rightPort;          // port 2, two gloves only
    int seconds = 12;           // streaming time, clamped to 0..kMaxSeconds
    bool record = false;
    QString storage;            // empty: keep the stored recording folder
    QString user;               // "auto" when unset
    bool stay = false;          // ORV_AUTO_STAY: no stop timer; runs until the window is closed
    // ORV_AUTO_CALIB: calibrations before the streaming time (and the recording) begin.
    ScriptedCalibrationPlan calib;
    QString calibError;         // ORV_AUTO_CALIB could not be read
};

class ScriptedRun : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSeconds = 7 * 24 * 3600;   // keeps seconds * 1000 + 1500 inside an int
    static constexpr int kStartDelayMs = 1500;
    static constexpr int kRecordDelayMs = 4000;
    static constexpr int kQuitDelayMs = 1200;
    static constexpr int kExitLoginFailed = 2;
    static constexpr int kExitSessionFailed = 1;
    // The session ran, but a glove went away during it, or its stream stopped
    // and had not come back by the end.
    static constexpr int kExitGloveLost = 3;
    static constexpr int kExitRecordingFailed = 4;   // the session ran, but its recording failed
    static constexpr int kExitCalibFailed = 5;       // the session ran, but a scripted calibration failed
    // How long the hands of a scripted calibration may take to stream.
    static constexpr int kCalibStreamWaitMs = 30000;
    static constexpr int kCalibPollMs = 250;
    static constexpr int kRecorderWaitMs = 3000;

    // The code of a run whose login worked: session failed 1 > recording
    // failed 4 > glove lost 3 > 0 (a failed login, 2, ends the run earlier).
    // A failed scripted calibration ranks after a failed session.
    static int exitCode(bool sessionOk, bool gloveLost, bool recordingFailed, bool calibFailed = false);

    static AutoRunPlan readPlan();

    // window is the context of the start, record and stop timers.
    ScriptedRun(AppController& controller, QWidget* window, QObject* parent = nullptr);
    // Nothing happens for an inactive plan.
    void start(const AutoRunPlan& plan);

private:
    void onState(const AppState& state);
    void stopAndQuit();
    void startRecording();
    // The calibrations once every glove streams, then the streaming time.
    void waitForHandsThenCalibrate(int waitedMs);
    void onCalibrated(bool ok, const QString& message);

    AppController& m_controller;
    QPointer<QWidget> m_window;
    AutoRunPlan m_plan;
    bool m_sessionStarted = false;   // startSession has been called
    bool m_running = false;          // the session runs now
    bool m_endedEarly = false;       // it ended before the stop timer
    bool m_framesSeen = false;       // frames arrived while it ran
    bool m_gloveLost = false;        // a hand worker reported its glove gone
    bool m_recordingFailed = false;  // a take failed or a start was refused
    bool m_calibFailed = false;      // a scripted calibration failed
};

// Reads the plan and, when it is active, runs it; the run object lives on the
// application object.
void runAutoMode(AppController& controller, QWidget* window);

} // namespace orv
