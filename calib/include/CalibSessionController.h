// Guided calibration of one hand for the logged-in user: the gesture steps with
// their countdowns, one take per gesture recorded from the hand worker and
// stored as an archive, and the solver worker that turns the takes into a new
// profile (a basic calibration solves while the user records; a pinch
// calibration refines the profile after its four takes). GUI thread only; the
// solver runs on its own CalibSolveThread, takes are written on a short-lived
// CaptureSaveThread.
#pragma once

#include "CalibSteps.h"
#include "CoilShiftText.h"
#include "HandId.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <thread>

class QThread;
class QTimer;

namespace orv {

class CalibCaptureBuffer;
class CalibSolveWorker;
class HandWorker;

class CalibSessionController : public QObject {
    Q_OBJECT
public:
    explicit CalibSessionController(QObject* parent = nullptr);
    ~CalibSessionController() override;

    // What the application controller hands over right after construction;
    // an empty hook counts as no answer.
    struct Hooks {
        std::function<HandWorker*(HandId)> workerForHand;   // the hand's worker while it streams
        std::function<bool(HandId)> isHandRunning;
        std::function<void(bool)> setCalibrating;           // mirrored into AppState::calibrating
        std::function<void()> notifyProfileChanged;         // reload the bone-length baselines
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Any non-zero hand is the right hand.
    bool startBasicCalibration(int hand, const QString& userName, QString* error = nullptr);
    bool startPinchCalibration(int hand, const QString& userName, QString* error = nullptr);
    // Nothing happens when no calibration is active.
    void cancel();

    bool isActive() const { return m_active; }
    // Length of one countdown second: 1000 ms; tests shorten it (50 to 1000).
    // Only code calls this, so nothing outside the program changes the takes.
    void setTickIntervalMs(int ms);
    int tickIntervalMs() const { return m_tickMs; }

signals:
    void calibProgress(QString line);
    void calibFinished(orv::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void logMessage(QString line);

private:
    bool commonChecks(const QString& userName, QString* error) const;
    bool beginSteps(HandId hand, QString* error);
    void onTick();
    void beginCapture();
    void finishCapture();
    void saveCaptureAndContinue(bool ok, const QString& path, const QString& errorText, const QString& gesture,
                                const QString& title);
    void advanceStep();
    void runPinchSolve();
    void abortCalibration(const QString& message);
    void onSolveFinished(bool ok, const QString& message, bool tomlWritten);
    void onSolveProgress(const QString& line);
    void emitGuide(const CalibStep& row, const QString& statusLine);
    void emitGuideStatus(const QString& statusLine, bool userCancelled);
    void clearGuideCache();
    void ensureSolveThread();
    void setActive(bool on);
    // Stops the countdown and the capture and waits for the take writer.
    void stopSteps();
    void detachSink();
    void joinSaveThread();
    void restartTick();
    const CalibStep& row() const { return m_steps[m_stepIndex]; }

    Hooks m_hooks;
    bool m_active = false;
    QThread* m_solveThread = nullptr;
    CalibSolveWorker* m_solveWorker = nullptr;
    HandId m_hand = Right;
    int m_stepState = 0;   // 0 idle, 1 preparing, 2 capturing, 3 saving
    int m_stepIndex = 0;
    std::span<const CalibStep> m_steps;
    int m_prepSecondsLeft = 0;
    int m_captureSecondsLeft = 0;
    QString m_takePaths[8];
    std::unique_ptr<CalibCaptureBuffer> m_captureBuffer;
    HandWorker* m_sinkWorker = nullptr;   // the worker holding the buffer
    QTimer* m_tickTimer = nullptr;
    bool m_stopping = false;
    bool m_finishing = false;
    bool m_userCancelled = false;
    bool m_liveSolve = false;
    bool m_pinchMode = false;
    bool m_pinchSolving = false;
    QString m_abortReason;   // why the controller ended a solve that reports "已取消"
    const CalibStep* m_guideStep = nullptr;
    QString m_guideGesture, m_guideTitle, m_guideInstruction, m_guideMedia;
    std::thread m_saveThread;
    QString m_userName;
    // The runtime's fingertip coil shift once the flat-hand take is done: the
    // later takes carry it, so the profile fitted to them must keep it.
    std::optional<CoilShift> m_coilShift;
    int m_tickMs = 1000;
};

} // namespace orv
