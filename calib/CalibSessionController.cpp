/*
 * Drives a guided calibration of one hand: a single-shot timer counts down the preparation and
 * recording of each step, a writer thread saves the take, and its result starts the next step. A
 * basic session queues its solve before the first step and feeds it takes as they are saved; a
 * pinch session queues its solve after the last take. Failures go through abortCalibration and a
 * user's stop through cancel. When a solve is queued or running, both merely ask it to stop, and
 * the session ends in onSolveFinished, which also updates the profile and the live hand model.
 */
#include "CalibSessionController.h"

#include "CalibCaptureBuffer.h"
#include "CalibSolveWorker.h"
#include "DataPaths.h"
#include "ErrorText.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"
#include "ProfileStore.h"
#include "UserStore.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orv {

namespace {

// Takes that must already be on disk for the hand before a pinch calibration may start.
const char* const kBasicTakeNames[4] = {"open_static", "fist_static", "repeated_fist", "thumb_motion"};
const QString kCancelled = QStringLiteral("已取消");
const QString kNeedBasic = QStringLiteral("请先完成该手「左手/右手标定」，再做对指标定");

} // namespace

CalibSessionController::CalibSessionController(QObject* parent) : QObject(parent) {}

// Everything that could still call back or write is stopped before the members go: the steps and
// their sink, the take writer, then the solve thread. The solve is told to cancel before quit,
// because quit takes effect only once the running slot has returned to the event loop.
CalibSessionController::~CalibSessionController()
{
    cancel();
    joinSaveThread();
    detachSink();
    m_captureBuffer.reset();
    if (m_solveThread) {
        if (m_solveWorker)
            m_solveWorker->requestCancel();
        m_solveThread->quit();
        if (!m_solveThread->wait(5000)) {
            // Never delete a running thread: let it go and free it when it ends.
            m_solveThread->setParent(nullptr);
            connect(m_solveThread, &QThread::finished, m_solveThread, &QObject::deleteLater);
            m_solveThread = nullptr;
        }
    }
}

// One tick counts as one second of a countdown, whatever its real length. At 50 ms, a 3 second
// preparation is over after about 150 ms. Values outside 50 to 1000 are moved to the nearer limit.
void CalibSessionController::setTickIntervalMs(int ms) { m_tickMs = std::clamp(ms, 50, 1000); }

bool CalibSessionController::commonChecks(const QString& userName, QString* error) const
{
    if (m_active)
        return failWith(error, QStringLiteral("标定进行中，请等待完成或先取消"));
    if (userName.isEmpty())
        return failWith(error, QStringLiteral("请先登录用户"));
    return true;
}

// Checks user and directory first, then resets the session, queues the live solve and starts the
// steps. The solve then waits on its own thread for the takes that the steps produce.
bool CalibSessionController::startBasicCalibration(int handInt, const QString& userName, QString* error)
{
    const HandId hand = handFromInt(handInt);
    if (!commonChecks(userName, error))
        return false;
    if (!ensureUserDir(userName, error))
        return false;
    const QString slotDir = calibSlotDir(hand, userName);
    if (slotDir.isEmpty() || !QDir().mkpath(slotDir))
        return failWith(error, QStringLiteral("无法创建标定数据目录"));
    ensureSolveThread();
    m_userName = userName;
    m_hand = hand;
    m_liveSolve = true;
    m_coilShift.reset();
    m_pinchMode = m_pinchSolving = m_stopping = m_userCancelled = m_finishing = false;
    m_abortReason.clear();
    clearGuideCache();
    m_steps = basicCalibSteps();
    setActive(true);
    emit logMessage(QStringLiteral("开始%1基础标定：边采集边计算").arg(handWord(hand)));
    // Counted before the call is queued, so that a cancel arriving before the solve has started
    // already covers it.
    m_solveWorker->noteSolveQueued();
    if (!QMetaObject::invokeMethod(m_solveWorker, "runLive", Qt::QueuedConnection, Q_ARG(int, hand == Left ? 0 : 1),
                                   Q_ARG(QString, profilePath(hand, userName)))) {
        m_liveSolve = false;
        setActive(false);
        return failWith(error, QStringLiteral("无法启动计算，请重试"));
    }
    QString why;
    // When the steps can't start, the session stays active until the cancelled solve has reported.
    // Another start is refused until then, and onSolveFinished does the cleaning up.
    if (!beginSteps(hand, &why)) {
        setError(error, why);
        // The queued solve is cancelled and reports the end; the message it
        // brings is this reason, not a user's cancel.
        m_abortReason = why;
        m_solveWorker->requestCancel();
        return false;
    }
    return true;
}

// Needs the hand's profile and its four basic takes on disk. No solve is queued yet; that happens
// in runPinchSolve when the four pinch takes are complete.
bool CalibSessionController::startPinchCalibration(int handInt, const QString& userName, QString* error)
{
    const HandId hand = handFromInt(handInt);
    if (!commonChecks(userName, error))
        return false;
    if (!QFileInfo::exists(profilePath(hand, userName)))
        return failWith(error, kNeedBasic);
    for (const char* name : kBasicTakeNames)
        if (!QFileInfo::exists(calibSlotFile(hand, userName, QString::fromLatin1(name))))
            return failWith(error, kNeedBasic);
    const QString slotDir = calibSlotDir(hand, userName);
    if (slotDir.isEmpty() || !QDir().mkpath(slotDir))
        return failWith(error, QStringLiteral("无法创建标定数据目录"));
    ensureSolveThread();
    m_userName = userName;
    m_hand = hand;
    m_liveSolve = false;
    m_pinchMode = true;
    m_pinchSolving = m_stopping = m_userCancelled = m_finishing = false;
    m_abortReason.clear();
    clearGuideCache();
    m_steps = pinchCalibSteps();
    setActive(true);
    emit logMessage(QStringLiteral("开始%1对指标定：先采齐四段对指，再按当前用户档案计算").arg(handWord(hand)));
    // No solve is waiting here, so nothing will report an end later and the session has to be
    // closed on the spot.
    if (!beginSteps(hand, error)) {
        m_pinchMode = false;
        setActive(false);
        return false;
    }
    return true;
}

// Shared start of both kinds of session. It needs a running hand and a non-empty step list, since
// the current step is read right after the checks.
bool CalibSessionController::beginSteps(HandId hand, QString* error)
{
    if (!m_hooks.workerForHand || !m_hooks.isHandRunning || !m_hooks.workerForHand(hand) || !m_hooks.isHandRunning(hand))
        return failWith(error, QStringLiteral("请先开流该手，再开始标定"));
    if (m_steps.empty())
        return failWith(error, QStringLiteral("内部错误：未设置采集动作"));
    m_hand = hand;
    m_stepIndex = 0;
    m_stopping = false;
    // Paths left from an earlier session would let runPinchSolve take old recordings for new ones.
    for (QString& p : m_takePaths)
        p.clear();
    // Created on first use and kept. Being single-shot, it is restarted by each handler that wants
    // another tick, so slow work delays the next tick instead of letting ticks pile up.
    if (!m_tickTimer) {
        m_tickTimer = new QTimer(this);
        m_tickTimer->setSingleShot(true);
        connect(m_tickTimer, &QTimer::timeout, this, [this] { onTick(); });
    }
    // The step state is 1 during the countdown, 2 while recording, 3 while the take is checked and
    // saved, and 0 when no step runs.
    m_stepState = 1;
    m_prepSecondsLeft = roundSeconds(row().prepSeconds);
    const QString status = prepText(row(), m_prepSecondsLeft, PrepForm::StartsIn);
    emit calibRecordStatus(status);
    emitGuide(row(), status);
    restartTick();
    return true;
}

void CalibSessionController::restartTick() { m_tickTimer->start(m_tickMs); }

// Counts down in states 1 and 2. On reaching zero it returns without restarting the timer, and the
// called method decides what follows. With 3 seconds left, two ticks show 2 and 1, and the third
// begins or ends the capture.
void CalibSessionController::onTick()
{
    if (m_stopping)
        return;
    if (m_stepState == 1) {
        if (--m_prepSecondsLeft <= 0) {
            beginCapture();
            return;
        }
        const QString status = prepText(row(), m_prepSecondsLeft, PrepForm::Remaining);
        emit calibRecordStatus(status);
        emitGuide(row(), status);
        restartTick();
    } else if (m_stepState == 2) {
        if (--m_captureSecondsLeft <= 0) {
            finishCapture();
            return;
        }
        const QString status = captureText(row(), m_captureSecondsLeft);
        emit calibRecordStatus(status);
        emitGuide(row(), status);
        restartTick();
    }
}

// Called after a take has been saved. It either starts the next countdown or, after the last step,
// moves the session on to its solve.
void CalibSessionController::advanceStep()
{
    if (m_stopping)
        return;
    ++m_stepIndex;
    if (m_stepIndex < int(m_steps.size())) {
        m_stepState = 1;
        m_prepSecondsLeft = roundSeconds(row().prepSeconds);
        const QString status = prepText(row(), m_prepSecondsLeft, PrepForm::StartsIn);
        emit calibRecordStatus(status);
        emitGuide(row(), status);
        restartTick();
        return;
    }
    m_stepState = 0;
    if (m_steps.empty()) {
        emitGuideStatus(QStringLiteral("内部错误：无采集步骤"), false);
        return;
    }
    // The index has just run past the end; it returns to the last step so that the guide can keep
    // showing that step during the solve. With four steps it goes from 4 back to 3.
    m_stepIndex = int(m_steps.size()) - 1;
    // From here on onSolveProgress also shows the solver's lines in the guide.
    m_finishing = true;
    // A pinch session starts its solve now. A basic one has had its solve running since the start,
    // so there is nothing to launch, and the end arrives through onSolveFinished.
    if (m_pinchMode) {
        const QString status = QStringLiteral("四段对指采集完成，开始计算…");
        emit calibRecordStatus(status);
        emitGuide(row(), status);
        emit logMessage(QStringLiteral("对指采集完成，开始计算"));
        runPinchSolve();
    } else {
        const QString status = QStringLiteral("采集完成，正在收尾计算…");
        emit calibRecordStatus(status);
        emitGuide(row(), status);
        emit logMessage(QStringLiteral("采集完成，计算收尾中"));
    }
}

void CalibSessionController::runPinchSolve()
{
    if (m_stopping || !m_pinchMode || !m_solveWorker)
        return;
    // The pinch takes occupy slots 4 to 7 of the path table, and are passed on in that order.
    const QString* pinch = &m_takePaths[4];
    for (int i = 0; i < 4; ++i)
        if (pinch[i].isEmpty()) {
            abortCalibration(QStringLiteral("对指四段不齐，无法开始计算"));
            return;
        }
    if (m_userName.isEmpty()) {
        abortCalibration(QStringLiteral("请先登录用户"));
        return;
    }
    const QString profile = profilePath(m_hand, m_userName);
    if (!QFileInfo::exists(profile)) {
        abortCalibration(kNeedBasic);
        return;
    }
    // A path proves that the take was saved, not that the file is still there, so the disk is
    // checked again before the solve is queued.
    for (int i = 0; i < 4; ++i)
        if (!QFileInfo::exists(pinch[i])) {
            abortCalibration(QStringLiteral("对指四段不齐，无法开始计算"));
            return;
        }
    m_pinchSolving = true;
    m_solveWorker->noteSolveQueued();
    if (!QMetaObject::invokeMethod(m_solveWorker, "runPinch", Qt::QueuedConnection,
                                   Q_ARG(int, m_hand == Left ? 0 : 1), Q_ARG(QString, profile),
                                   Q_ARG(QString, pinch[0]), Q_ARG(QString, pinch[1]), Q_ARG(QString, pinch[2]),
                                   Q_ARG(QString, pinch[3]), Q_ARG(double, 0.0))) {
        // Cleared before the abort. With the flag still set, abortCalibration would wait for the
        // end of a solve that was never queued, and the session would stay active.
        m_pinchSolving = false;
        abortCalibration(QStringLiteral("无法启动对指计算，请重试"));
    }
}

// Leaves no step activity behind. The stopping flag is set first so that late ticks and queued
// save results are ignored; the sink is detached before the buffer is destroyed. Joining the
// writer can block until its file has been written.
void CalibSessionController::stopSteps()
{
    m_stopping = true;
    if (m_tickTimer)
        m_tickTimer->stop();
    detachSink();
    if (m_captureBuffer)
        m_captureBuffer->stop();
    m_captureBuffer.reset();
    joinSaveThread();
    m_stepState = 0;
    m_finishing = false;
}

// Ends a session for a reason other than the user's wish. With a solve pending, the reason is
// stored, the solve is cancelled and onSolveFinished reports the end. Otherwise calibFinished is
// emitted here, so the end is announced once either way.
void CalibSessionController::abortCalibration(const QString& message)
{
    stopSteps();
    emit calibRecordStatus(message);
    emitGuideStatus(message, false);
    emit logMessage(message);
    if ((m_liveSolve || m_pinchSolving) && m_solveWorker) {
        m_abortReason = message;
        m_solveWorker->requestCancel();
        return;
    }
    m_pinchMode = false;
    setActive(false);
    clearGuideCache();
    emit calibFinished(m_hand, false, message, false);
}

// The user's stop, without effect when no session is active. With a solve pending, m_userCancelled
// stays set until onSolveFinished reads it, so that the end is reported as a cancel and not as a
// failure.
void CalibSessionController::cancel()
{
    if (!m_active)
        return;
    m_userCancelled = true;
    stopSteps();
    if ((m_liveSolve || m_pinchSolving) && m_solveWorker) {
        m_solveWorker->requestCancel();
        emit calibRecordStatus(kCancelled);
        emitGuideStatus(kCancelled, true);
        emit logMessage(QStringLiteral("已请求取消标定"));
        return;
    }
    m_pinchMode = false;
    setActive(false);
    emit calibRecordStatus(kCancelled);
    emitGuideStatus(kCancelled, true);
    emit logMessage(QStringLiteral("对指标定已取消"));
    emit calibFinished(m_hand, false, kCancelled, true);
    m_userCancelled = false;
    clearGuideCache();
}

// Common end of every session that had a solve. It settles the message, completes the profile with
// the coil shift, refreshes the hand model and then emits calibFinished once, on whichever path it
// leaves.
void CalibSessionController::onSolveFinished(bool ok, const QString& solverMessage, bool tomlWritten)
{
    // A solve that ends while steps still run (an early failure of the live
    // solve) leaves nothing behind: no countdown, no sink on the worker, no
    // take writer.
    if (m_stepState != 0 || m_captureBuffer || m_saveThread.joinable())
        stopSteps();
    m_stopping = true;
    // Copied before the flags are cleared, since the coil shift below is written for a basic solve
    // alone.
    const bool basicSolve = m_liveSolve;
    m_liveSolve = m_pinchMode = m_pinchSolving = m_finishing = false;
    m_stepState = 0;
    const bool cancelled = m_userCancelled;
    m_userCancelled = false;
    QString message = solverMessage;
    // A solve stopped by abortCalibration reports just the general cancel text, so the stored
    // reason takes its place. A user's cancel and a real solver error keep their own message.
    if (!cancelled && !ok && message == kCancelled && !m_abortReason.isEmpty())
        message = m_abortReason;
    m_abortReason.clear();
    emit logMessage(message);
    emitGuideStatus(message, cancelled);
    // The solver's profile is completed with the shift measured in this session; the exchange also
    // empties the member. A missing shift or a failed edit turns the solve into a failed
    // calibration, and neither the profile hook nor the model refresh is reached.
    if (ok && tomlWritten && basicSolve) {
        const std::optional<CoilShift> shift = std::exchange(m_coilShift, std::nullopt);
        QString error;
        const bool kept = shift && editProfileText(profilePath(m_hand, m_userName),
                                                   [&](QString* text, QString* why) {
                                                       return writeCoilShift(text, *shift, why);
                                                   },
                                                   &error);
        if (!kept) {
            const QString text = QStringLiteral("标定结果未能保存完整（指尖线圈偏移：%1），请重新标定")
                                     .arg(error.isEmpty() ? QStringLiteral("未知") : error);
            emit logMessage(text);
            setActive(false);
            clearGuideCache();
            emit calibFinished(m_hand, false, text, false);
            return;
        }
    }
    if (ok && tomlWritten) {
        if (m_hooks.notifyProfileChanged)
            m_hooks.notifyProfileChanged();
        HandWorker* worker = m_hooks.workerForHand ? m_hooks.workerForHand(m_hand) : nullptr;
        if (worker) {
            // The model is rebuilt after the profile has been completed, so it can pick up the
            // coil shift too. No answer and a reported failure are treated alike: the parameters
            // stay saved, but the session ends as failed.
            const auto rebuilt = HandWorkerCalls::recreateIkBlocking(worker);
            if (!rebuilt || !*rebuilt) {
                const QString text = QStringLiteral("参数已保存，但实时手模型未刷新成功，请重新开流该手");
                emit logMessage(text);
                setActive(false);
                clearGuideCache();
                emit calibFinished(m_hand, false, text, false);
                return;
            }
            emit logMessage(QStringLiteral("手模型已按新参数刷新"));
        } else {
            emit logMessage(QStringLiteral("参数已保存；下次开流将自动使用"));
        }
    }
    // The session is made inactive before the signal, so a receiver may start the next calibration
    // straight away.
    setActive(false);
    clearGuideCache();
    emit calibFinished(m_hand, ok, message, cancelled);
}

// While steps are still being recorded, the solver's lines go out through calibProgress alone, so
// they don't overwrite the countdown in the guide.
void CalibSessionController::onSolveProgress(const QString& line)
{
    emit calibProgress(line);
    if (m_finishing && !m_steps.empty()) {
        emit calibRecordStatus(line);
        emitGuide(m_steps[m_steps.size() - 1], line);
    }
}

void CalibSessionController::emitGuide(const CalibStep& step, const QString& statusLine)
{
    // This step shows a different instruction during its countdown than while recording, which is
    // why the cache test below compares the instruction as well as the step.
    const QString instruction = m_stepState == 1 && qstrcmp(step.name, "repeated_fist") == 0
        ? repeatedFistHoldInstruction()
        : QString::fromUtf8(step.instruction);
    const QString media = calibGuidePath(QString::fromUtf8(step.media));
    // Steps are compared by address, and the title holds the step number. The cache must therefore
    // be cleared between sessions, or an earlier title could be shown again. The second of four
    // steps reads "第 2 / 4 步".
    if (m_guideStep != &step || instruction != m_guideInstruction || media != m_guideMedia) {
        m_guideStep = &step;
        m_guideGesture = QString::fromUtf8(step.name);
        m_guideTitle = QStringLiteral("第 %1 / %2 步　%3")
                           .arg(m_stepIndex + 1)
                           .arg(m_steps.size())
                           .arg(QString::fromUtf8(step.title));
        m_guideInstruction = instruction;
        m_guideMedia = media;
    }
    emit calibGuideChanged(m_guideGesture, m_guideTitle, m_guideInstruction, m_guideMedia, statusLine, true, false);
}

// Sends a status with empty guide fields and the showing flag off; used when a session stops or
// ends.
void CalibSessionController::emitGuideStatus(const QString& statusLine, bool userCancelled)
{
    emit calibGuideChanged(QString(), QString(), QString(), QString(), statusLine, false, userCancelled);
}

void CalibSessionController::clearGuideCache()
{
    m_guideStep = nullptr;
    m_guideGesture.clear();
    m_guideTitle.clear();
    m_guideInstruction.clear();
    m_guideMedia.clear();
}

// Built on the first calibration and reused by later ones. The worker has no parent, which
// moveToThread requires, and is deleted when the thread finishes. Its signals name the controller
// as context, so their handlers run on the controller's thread although they are emitted on the
// solve thread.
void CalibSessionController::ensureSolveThread()
{
    if (m_solveThread)
        return;
    m_solveThread = new QThread(this);
    m_solveThread->setObjectName(QStringLiteral("CalibSolveThread"));
    m_solveWorker = new CalibSolveWorker;
    m_solveWorker->moveToThread(m_solveThread);
    connect(m_solveThread, &QThread::finished, m_solveWorker, &QObject::deleteLater);
    connect(m_solveWorker, &CalibSolveWorker::progress, this, [this](const QString& line) { onSolveProgress(line); });
    connect(m_solveWorker, &CalibSolveWorker::finished, this,
            [this](bool ok, const QString& message, bool written) { onSolveFinished(ok, message, written); });
    m_solveThread->start(QThread::InheritPriority);
}

// The hook is told about real changes only; repeating the current value does nothing.
void CalibSessionController::setActive(bool on)
{
    if (m_active == on)
        return;
    m_active = on;
    if (m_hooks.setCalibrating)
        m_hooks.setCalibrating(on);
}

} // namespace orv
