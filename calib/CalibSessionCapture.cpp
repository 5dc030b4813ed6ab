// The recording half of the calibration session controller: a take's capture
// on the hand worker, its end and checks, and the take writer's result.
#include "CalibSessionController.h"

#include "CalibCaptureBuffer.h"
#include "CalibSolveWorker.h"
#include "DataPaths.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"
#include "TakeArchive.h"

#include <QDir>

#include <algorithm>

namespace orv {

namespace {

const QString kStreamGone = QStringLiteral("标定中断：该手已停流。请重新开流后再点标定。");

// The status goes in brackets inside the message, so an empty one is replaced by a general phrase
// to keep the brackets filled.
QString mod2FtText(const QString& status)
{
    return QStringLiteral("标定中断：模块到指尖标定失败（%1）。平放静止时请贴紧桌面、完全停住。")
        .arg(status.isEmpty() ? QStringLiteral("未静止或无磁数据") : status);
}

QString sideWord(HandId hand) { return hand == Left ? QStringLiteral("left") : QStringLiteral("right"); }

} // namespace

// Runs when the preparation countdown reaches zero. The sink is attached, and on the first live
// step the module-to-fingertip calibration started, in a single blocking call on the worker; the
// capture countdown begins once that call has succeeded.
void CalibSessionController::beginCapture()
{
    if (m_stopping || !m_hooks.workerForHand)
        return;
    HandWorker* worker = m_hooks.workerForHand(m_hand);
    if (!worker) {
        abortCalibration(kStreamGone);
        return;
    }
    const CalibStep& step = row();
    const bool needMod2Ft = m_liveSolve && m_stepIndex == 0 && qstrcmp(step.name, "open_static") == 0;
    detachSink();
    m_captureBuffer = std::make_unique<CalibCaptureBuffer>();
    m_captureBuffer->start(captureCapacity(step.captureSeconds), step.id);
    bool started = false;
    int state = 0;
    QString statusText;
    const bool called = HandWorkerCalls::invokeBlocking(
        worker,
        [&, worker] {
            if (needMod2Ft) {
                started = worker->startMod2FtCalib();
                state = worker->mod2FtCalibState();
                statusText = worker->mod2FtCalibStatusMessage();
            }
            // A start that returned false is still accepted when the state is 1. After any other
            // refused start no sink is attached, and the matching test below ends the session.
            if (!needMod2Ft || started || state == 1)
                worker->setCaptureSink(m_captureBuffer.get());
        },
        HandWorkerCalls::kBlockingCallTimeoutMs);
    if (!called) {
        abortCalibration(QStringLiteral("标定中断：无法开始采集，请重试。"));
        return;
    }
    if (needMod2Ft && !started && state != 1) {
        abortCalibration(mod2FtText(statusText));
        return;
    }
    m_sinkWorker = worker;
    m_stepState = 2;
    // A capture time that rounds to 0 still gets one tick, because onTick lowers the count before
    // testing it.
    m_captureSecondsLeft = std::max(1, roundSeconds(step.captureSeconds));
    const QString status = captureText(step, m_captureSecondsLeft);
    emit calibRecordStatus(status);
    emitGuide(step, status);
    emit logMessage(QStringLiteral("开始采集：%1（共 %2 秒）").arg(QString::fromUtf8(step.title)).arg(m_captureSecondsLeft));
    restartTick();
}

void CalibSessionController::detachSink()
{
    if (!m_sinkWorker)
        return;
    HandWorker* worker = m_hooks.workerForHand ? m_hooks.workerForHand(m_hand) : nullptr;
    // Only the worker that holds the buffer can still write into it; a worker
    // that is gone has let go of it with its thread.
    if (worker == m_sinkWorker)
        HandWorkerCalls::setCaptureSinkBlocking(worker, nullptr);
    m_sinkWorker = nullptr;
}

// Ends one take: stop recording, check it, then hand it to a writer thread. No tick is restarted
// here, so the session rests in state 3 until saveCaptureAndContinue moves it on.
void CalibSessionController::finishCapture()
{
    if (m_stopping)
        return;
    m_stepState = 3;
    // The worker has to let go of the buffer before its samples are taken and it is destroyed, or
    // a late sample would be written into freed memory.
    detachSink();
    const bool full = m_captureBuffer && m_captureBuffer->isFull();
    std::vector<CalibCaptureItem> samples;
    if (m_captureBuffer)
        samples = m_captureBuffer->take();
    m_captureBuffer.reset();
    if (full) {
        abortCalibration(QStringLiteral("标定中断：采集数据过多溢出。请保持姿势后重新点标定。"));
        return;
    }
    const CalibStep& step = row();
    const QString title = QString::fromUtf8(step.title);
    if (m_liveSolve && qstrcmp(step.name, "open_static") == 0) {
        HandWorker* worker = m_hooks.workerForHand ? m_hooks.workerForHand(m_hand) : nullptr;
        if (!worker) {
            abortCalibration(kStreamGone);
            return;
        }
        const auto state = HandWorkerCalls::mod2FtCalibStateBlocking(worker);
        // A call that brought no answer ends the session just like a state other than 2.
        if (!state || *state != 2) {
            abortCalibration(mod2FtText(HandWorkerCalls::mod2FtCalibStatusMessageBlocking(worker).value_or(QString())));
            return;
        }
        m_coilShift = HandWorkerCalls::coilShiftBlocking(worker);
        if (!m_coilShift) {
            abortCalibration(kStreamGone);
            return;
        }
        // The solver gets the shift before notifyTake announces this take, so runLive finds it
        // once its first wait returns. The member copy stays for onSolveFinished, which writes it
        // into the profile.
        if (m_solveWorker)
            m_solveWorker->setCoilShift(*m_coilShift);
    }
    if (samples.size() < minimumSamples(step.captureSeconds)) {
        abortCalibration(QStringLiteral("标定中断：【%1】有效数据太少。手套信号不稳，或采集结束前动作就停了。"
                                        "请信号稳定后重新点标定，按图把这一步做满。")
                             .arg(title));
        return;
    }
    QDir().mkpath(calibSlotDir(m_hand, m_userName));
    const QString path = calibSlotFile(m_hand, m_userName, QString::fromUtf8(step.name));
    const QString status = QStringLiteral("正在保存：%1…").arg(title);
    emit calibRecordStatus(status);
    emitGuide(step, status);
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // writer is joined first, even if it has long finished.
    joinSaveThread();
    const QString gesture = QString::fromUtf8(step.name);
    const QString side = sideWord(m_hand);
    // The samples move into the writer thread, which touches no session state. Its result comes
    // back as a queued call on the controller's own thread. The captured this stays valid because
    // the destructor joins the writer.
    m_saveThread = std::thread([this, samples = std::move(samples), path, side, gesture, title] {
        QString errorText;
        const bool ok = writeTakeNpz(path, side, gesture, samples, &errorText);
        QMetaObject::invokeMethod(
            this, [this, ok, path, errorText, gesture, title] { saveCaptureAndContinue(ok, path, errorText, gesture, title); },
            Qt::QueuedConnection);
    });
}

void CalibSessionController::joinSaveThread()
{
    if (m_saveThread.joinable())
        m_saveThread.join();
}

// Receives the writer's result. A result that was already queued when the session was stopped is
// dropped by the first test, so it can't advance a session that has ended.
void CalibSessionController::saveCaptureAndContinue(bool ok, const QString& path, const QString& errorText,
                                                    const QString& gesture, const QString& title)
{
    if (m_stopping)
        return;
    if (!ok) {
        abortCalibration(errorText.isEmpty() ? QStringLiteral("标定中断：保存采集数据失败。") : errorText);
        return;
    }
    const int index = calibStepIndex(gesture);
    // The slot follows the gesture's index rather than the current step; runPinchSolve later reads
    // slots 4 to 7.
    if (index >= 0)
        m_takePaths[index] = path;
    if (m_liveSolve && m_solveWorker)
        m_solveWorker->notifyTake(gesture, path);
    emit logMessage(QStringLiteral("已完成：%1").arg(title));
    advanceStep();
}

} // namespace orv
