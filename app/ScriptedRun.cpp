#include "ScriptedRun.h"

#include "AppController.h"
#include "AppLog.h"
#include "AppState.h"
#include "BvhRecordService.h"
#include "CsvRecordService.h"
#include "OutputCoordinator.h"
#include "OutputSettings.h"
#include "StartUp.h"
#include "StreamHealth.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace orv {

namespace {

QString envText(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

AutoRunPlan ScriptedRun::readPlan()
{
    AutoRunPlan plan;
    const QString left = envText("ORV_AUTO_LEFT");
    const QString right = envText("ORV_AUTO_RIGHT");
    const QString com = envText("ORV_AUTO_COM");
    if (left.isEmpty() && right.isEmpty() && com.isEmpty())
        return plan;
    plan.active = true;
    if (qEnvironmentVariableIsSet("ORV_AUTO_SECONDS")) {
        // A negative or huge value would arm a timer that never fires.
        plan.seconds = static_cast<int>(std::clamp<long long>(envIntValue("ORV_AUTO_SECONDS"), 0, kMaxSeconds));
    }
    plan.record = envIntValue("ORV_AUTO_RECORD") != 0;
    plan.stay = envIntValue("ORV_AUTO_STAY") != 0;
    plan.storage = envText("ORV_AUTO_STORAGE");
    if (!ScriptedCalibration::readPlan(&plan.calib, &plan.calibError) && plan.calibError.isEmpty())
        plan.calibError = QStringLiteral("ORV_AUTO_CALIB unreadable");
    plan.user = envText("ORV_AUTO_USER");
    if (plan.user.isEmpty())
        plan.user = QStringLiteral("auto");
    if (left.isEmpty() || right.isEmpty()) {
        plan.topology = 0;
        plan.leftPort = !com.isEmpty() ? com : (!left.isEmpty() ? left : right);
    } else {
        plan.topology = 1;
        plan.leftPort = left;
        plan.rightPort = right;
    }
    return plan;
}

ScriptedRun::ScriptedRun(AppController& controller, QWidget* window, QObject* parent)
    : QObject(parent), m_controller(controller), m_window(window)
{
}

void ScriptedRun::start(const AutoRunPlan& plan)
{
    if (!plan.active)
        return;
    m_plan = plan;

    // Nobody watches the window of an unattended run: the run log goes to
    // standard error as well.
    connect(&m_controller, &AppController::logMessage, this, [this](const QString& line) {
        // "[L] 手套断开": the worker's word that its port went away mid-session.
        if (m_sessionStarted && line.endsWith(QStringLiteral("] 手套断开")))
            m_gloveLost = true;
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    });
    connect(&m_controller, &AppController::stateChanged, this, [this](const AppState& s) { onState(s); });
    // The recorder has logged why; the run only remembers that it happened.
    connect(&m_controller.outputCoordinator(), &OutputCoordinator::recordingFailed, this,
            [this](const QString&) { m_recordingFailed = true; });

    if (!plan.storage.isEmpty()) {
        OutputSettings out = m_controller.outputSettings();
        out.storageDirectory = plan.storage;
        out.recordFileFormat = kRecordFormatCsv;
        m_controller.applyOutputSettings(out);
    }

    if (!plan.calibError.isEmpty()) {
        std::fprintf(stderr, "ORV_AUTO calibration failed: %s\n", plan.calibError.toUtf8().constData());
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(kExitCalibFailed); });
        return;
    }

    QString error;
    if (!m_controller.loginUser(plan.user, &error)) {
        qCWarning(lcApp, "ORV_AUTO login failed: %s", qPrintable(error));
        // An unattended program that cannot do its job must not linger.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(kExitLoginFailed); });
        return;
    }

    if (plan.topology == 0) {
        m_controller.setHandTopology(0);
        m_controller.setLeftPort(plan.leftPort);
    } else {
        m_controller.setHandTopology(1);
        m_controller.setLeftPort(plan.leftPort);
        m_controller.setRightPort(plan.rightPort);
    }
    m_controller.setBaudRate(kDefaultBaudRate);

    QObject* context = m_window ? static_cast<QObject*>(m_window.data()) : this;
    QTimer::singleShot(kStartDelayMs, context, [this] {
        m_sessionStarted = true;
        m_controller.startSession();
        onState(m_controller.state());
        if (m_plan.calib.active())
            waitForHandsThenCalibrate(0);
    });
    // A calibrating run records and counts its time once the calibrations are done.
    if (plan.calib.active())
        return;
    if (plan.record)
        QTimer::singleShot(kRecordDelayMs, context, [this] { startRecording(); });
    // Someone watches a window that stays: it ends when they close it.
    if (!plan.stay)
        QTimer::singleShot(plan.seconds * 1000 + kStartDelayMs, context, [this] { stopAndQuit(); });
}

void ScriptedRun::startRecording()
{
    m_controller.setTransportRecording(true);
    // A start refused at once (no folder, a take still being written).
    if (!m_controller.outputCoordinator().recordingRequested())
        m_recordingFailed = true;
}

void ScriptedRun::waitForHandsThenCalibrate(int waitedMs)
{
    if (!m_sessionStarted)
        return;
    // Until the gloves have said which hand they are, a stream runs under
    // its port's slot, not yet under its hand.
    const AppState state = m_controller.state();
    const bool left = m_controller.isHandRunning(0);
    const bool right = m_controller.isHandRunning(1);
    const bool identified = state.running && state.handIdentified;
    const bool all = identified
        && (m_plan.topology == 1 ? state.hand == kStateHandBoth && left && right
                                 : m_controller.isHandRunning(state.hand == 0 ? 0 : 1));
    if (!all) {
        if (waitedMs >= kCalibStreamWaitMs || (m_endedEarly && !m_running)) {
            onCalibrated(false, QStringLiteral("gloves not streaming"));
            return;
        }
        QTimer::singleShot(kCalibPollMs, this, [this, waitedMs] { waitForHandsThenCalibrate(waitedMs + kCalibPollMs); });
        return;
    }
    auto* calib = new ScriptedCalibration(m_controller, m_plan.calib, this);
    connect(calib, &ScriptedCalibration::finished, this, [this, calib](bool ok, const QString& message) {
        calib->deleteLater();
        onCalibrated(ok, message);
    });
    calib->start();
}

void ScriptedRun::onCalibrated(bool ok, const QString& message)
{
    if (!ok) {
        m_calibFailed = true;
        std::fprintf(stderr, "ORV_AUTO calibration failed: %s\n", message.toUtf8().constData());
        stopAndQuit();
        return;
    }
    std::fprintf(stderr, "ORV_AUTO calibration done\n");
    if (m_plan.record)
        startRecording();
    if (!m_plan.stay) {
        QObject* context = m_window ? static_cast<QObject*>(m_window.data()) : this;
        QTimer::singleShot(m_plan.seconds * 1000, context, [this] { stopAndQuit(); });
    }
}

void ScriptedRun::onState(const AppState& state)
{
    if (!m_sessionStarted)
        return;
    if (state.running && state.framesSeen)
        m_framesSeen = true;
    if (m_running && !state.running)
        m_endedEarly = true;
    m_running = state.running;
}

void ScriptedRun::stopAndQuit()
{
    // Judge before stopping: stopping ends the session on purpose.
    const bool ok = m_framesSeen && m_running && !m_endedEarly;
    // A stream that went silent and had not come back ("[L] 数据流中断"); read
    // before the stop, which clears it.
    QStringList stalled;
    for (HandId hand : {Left, Right}) {
        if (m_controller.streamHealth(hand).stalled)
            stalled << handPrefix(hand);
    }
    if (m_plan.record) {
        m_controller.setTransportRecording(false);
        // The last rows are written at the stop: a write that fails there
        // must still reach the exit code. The end report is queued to this
        // thread and runs before the quit timer below.
        OutputCoordinator& out = m_controller.outputCoordinator();
        out.csvRecorder()->stopAndWait(kRecorderWaitMs);
        out.bvhRecorder()->stopAndWait(kRecorderWaitMs);
    }
    m_controller.stopSession();
    m_sessionStarted = false;
    QTimer::singleShot(kQuitDelayMs, QCoreApplication::instance(), [this, ok, stalled] {
        const int code = exitCode(ok, m_gloveLost || !stalled.isEmpty(), m_recordingFailed, m_calibFailed);
        // Every fault is named; the exit code tells the worst.
        if (!ok)
            std::fprintf(stderr, "ORV_AUTO session failed: %s\n", "会话未运行或失败结束");
        if (m_gloveLost)
            std::fprintf(stderr, "ORV_AUTO session failed: %s\n", "会话中手套断开");
        if (!stalled.isEmpty())
            std::fprintf(stderr, "ORV_AUTO session failed: [%s] 数据流中断，至会话结束未恢复\n",
                         stalled.join(QStringLiteral(", ")).toUtf8().constData());
        if (m_recordingFailed)
            std::fprintf(stderr, "ORV_AUTO recording failed: %s\n", "录制失败或未完成");
        QCoreApplication::exit(code);
    });
}

int ScriptedRun::exitCode(bool sessionOk, bool gloveLost, bool recordingFailed, bool calibFailed)
{
    // The worst outcome wins: nothing ran, then a calibration that failed,
    // then a recording that is missing or cut short, then a session that went
    // on with a glove fewer.
    if (!sessionOk)
        return kExitSessionFailed;
    if (calibFailed)
        return kExitCalibFailed;
    if (recordingFailed)
        return kExitRecordingFailed;
    if (gloveLost)
        return kExitGloveLost;
    return 0;
}

void runAutoMode(AppController& controller, QWidget* window)
{
    const AutoRunPlan plan = ScriptedRun::readPlan();
    if (!plan.active)
        return;
    auto* run = new ScriptedRun(controller, window, QCoreApplication::instance());
    run->start(plan);
}

} // namespace orv
