/*
 * Runs hardware queries in numbered batches and shows their outcome in the about dialog. A refresh
 * request resets the counters, posts one query to each available hand worker and starts a
 * single-shot timer; answers return as queued calls on the GUI thread. An answer, the time-out and
 * the sweep after a state change each settle a hand by clearing its pending flag and lowering the
 * shared count. Once that count is zero, finishBatchIfDone() closes the batch and writes the
 * status line.
 */
#include "HardwareInfoRoad.h"

#include "AboutDialog.h"
#include "AppController.h"
#include "AppState.h"
#include "AppStyleSheet.h"
#include "BuildInfo.h"
#include "HandWorker.h"
#include "RunPage.h"
#include "ScreenFit.h"
#include "hand_calib.h"
#include "hand_ik.h"
#include "orvelle_magsensor.h"

#include <QCoreApplication>
#include <QTimer>

namespace orv {

namespace {

const QString kStartFirst =
    QStringLiteral("请先点击“开始”打开串口。硬件信息查询会复用已打开串口，不会重新开串口。");

QString handName(int hand)
{
    return hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手");
}

} // namespace

HardwareInfoRoad::HardwareInfoRoad(AppController* controller, RunPage* runPage, QObject* parent)
    : QObject(parent), m_controller(controller), m_runPage(runPage)
{
    m_dialog = new AboutDialog(nullptr);
    // Keeps this top-level window out of Qt's last-window-closed decision, so a dialog left open
    // does not hold the application up after the main window closes.
    m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
    keepOnScreen(m_dialog);
    m_dialog->setStyleSheet(appStyleSheet());
    connect(m_dialog, &AboutDialog::hardwareRefreshRequested, this, [this] { onHardwareRefreshRequested(); });

    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    connect(m_batchTimer, &QTimer::timeout, this, [this] { onBatchTimeout(); });
    if (m_controller)
        connect(m_controller, &AppController::stateChanged, this, [this] { onStateChanged(); });
}

HardwareInfoRoad::~HardwareInfoRoad()
{
    // The dialog has no parent, so nothing else deletes it; the timer is a child of this object
    // and goes with it.
    delete m_dialog;
}

QString HardwareInfoRoad::libraryVersionsText()
{
    // The libraries own these texts: copy them at once.
    return QStringLiteral("tarnis %1\nhand_ik %2 (%3)\nhand_calib %4 (%5)")
        .arg(QString::fromUtf8(orvelle_magsensor::runtimeVersion()), QString::fromUtf8(ov_ik_version()),
             QString::fromUtf8(ov_ik_build_time()), QString::fromUtf8(hand_calib_version()),
             QString::fromUtf8(hand_calib_build_time()));
}

void HardwareInfoRoad::showAbout()
{
    m_dialog->setHostInfo(QCoreApplication::applicationVersion(), libraryVersionsText(),
                          QString::fromLatin1(programBuildTime()), QString::fromLatin1(programRevision()));
    // Panels and messages are brought up to date before the window appears.
    refreshAboutHardwareState();
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void HardwareInfoRoad::refreshAboutHardwareState()
{
    const bool left = m_controller && m_controller->isHandRunning(0);
    const bool right = m_controller && m_controller->isHandRunning(1);
    const bool any = left || right;
    // With no hand running both panels are shown, each with its not-running message. With only the
    // right hand running the left panel is hidden.
    m_dialog->setHandPanelVisible(0, !any || left);
    m_dialog->setHandPanelVisible(1, !any || right);
    if (!left)
        m_dialog->setHandMessage(0, QStringLiteral("左手未运行"));
    if (!right)
        m_dialog->setHandMessage(1, QStringLiteral("右手未运行"));
    // A running batch owns the status line, so only the busy state is renewed here.
    if (m_pending > 0) {
        m_dialog->setQueryBusy(true);
        return;
    }
    m_dialog->setQueryBusy(false);
    // Once a batch has counted a success or a failure, its closing text stays as long as a hand
    // runs; the invitation to query appears only before that.
    if (!any)
        m_dialog->setQueryStatus(kStartFirst, false);
    else if (m_successes == 0 && m_failures == 0)
        m_dialog->setQueryStatus(QStringLiteral("点击“获取信息”开始查询。"), false);
}

void HardwareInfoRoad::onHardwareRefreshRequested()
{
    refreshAboutHardwareState();
    // One batch at a time: a second request while answers are due only refreshes the panels.
    if (m_pending > 0)
        return;
    if (!m_controller || (!m_controller->isHandRunning(0) && !m_controller->isHandRunning(1))) {
        m_dialog->setQueryStatus(kStartFirst, false);
        return;
    }
    // The new number makes answers still under way from an earlier batch fail the comparison in
    // onHardwareInfoResult().
    ++m_batch;
    m_pending = 0;
    m_successes = 0;
    m_failures = 0;
    m_lastError.clear();
    m_handPending = {};
    m_dialog->setQueryBusy(true);
    m_dialog->setQueryStatus(QStringLiteral("正在查询设备信息，请稍候..."), false);
    queryHandHardware(0);
    queryHandHardware(1);
    // Starting the timer after posting is early enough: answers are queued to this same thread and
    // cannot be handled before this method returns.
    if (m_pending > 0)
        m_batchTimer->start(m_batchTimeoutMs);
    else
        finishBatchIfDone();   // every worker went away meanwhile: nothing will answer
}

void HardwareInfoRoad::queryHandHardware(int hand)
{
    if (!m_controller || hand < 0 || hand > 1)
        return;
    HandWorker* worker = m_controller->workerFor(handFromInt(hand));
    if (!worker)
        return;
    // The count and the flag are raised together, before the query is posted. Whatever clears the
    // flag afterwards must lower the count too, or the batch would end early or wait for its
    // time-out.
    ++m_pending;
    m_handPending[std::size_t(hand)] = true;
    // Kept so that sweepStoppedHands() can tell whether the hand still has the worker that was
    // asked.
    m_askedWorker[std::size_t(hand)] = worker;
    m_dialog->setHandMessage(hand, QStringLiteral("查询中..."));

    // The answer comes back through the application object and reaches this
    // road only while it still exists (the pointer is read on the GUI thread).
    const QPointer<HardwareInfoRoad> self(this);
    const std::uint64_t batch = m_batch;
    // With the worker as context the call runs on its thread. If the worker is destroyed first, Qt
    // drops the call and no answer comes; the sweep or the time-out then settles the hand.
    QMetaObject::invokeMethod(
        worker,
        [worker, self, batch, hand] {
            HardwareDeviceInfo info;
            QString error;
            const bool ok = worker->queryHardwareInfo(&info, &error);
            // There may be no application object left to deliver to while the program shuts down;
            // the answer is then dropped.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [self, batch, hand, ok, info, error] {
                    if (self)
                        self->onHardwareInfoResult(batch, hand, ok, info, error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Example with both hands asked: the count is 2, a good left answer makes it 1 with one success, a
// failed right answer makes it 0 with one failure, and the closing text reports a partial failure.
void HardwareInfoRoad::onHardwareInfoResult(std::uint64_t batch, int hand, bool ok, const HardwareDeviceInfo& info,
                                            const QString& error)
{
    // An answer of a batch that already ended (time-out, stopped hand) must
    // not count into the current one.
    if (batch != m_batch || hand < 0 || hand > 1 || !m_handPending[std::size_t(hand)])
        return;
    // Clearing the flag makes a repeated answer for this hand fall out at the check above.
    m_handPending[std::size_t(hand)] = false;
    if (m_pending > 0)
        --m_pending;
    if (ok) {
        ++m_successes;
        m_dialog->applyHardwareInfo(hand, info);
        if (m_runPage) {
            const QString side = hand == 0 ? QStringLiteral("左") : QStringLiteral("右");
            m_runPage->appendLog(QStringLiteral("[%1手硬件] 已刷新版本/SN/故障码信息").arg(side));
        }
    } else {
        ++m_failures;
        m_lastError = error;
        m_dialog->setHandMessage(hand, error.isEmpty() ? QStringLiteral("查询失败") : error);
    }
    finishBatchIfDone();
}

// Settles a silent hand as failed and does nothing for one already settled. It does not close the
// batch: the caller has to call finishBatchIfDone() afterwards.
void HardwareInfoRoad::failPendingHand(int hand, const QString& error)
{
    if (!m_handPending[std::size_t(hand)])
        return;
    m_handPending[std::size_t(hand)] = false;
    if (m_pending > 0)
        --m_pending;
    ++m_failures;
    m_lastError = error;
    m_dialog->setHandMessage(hand, error);
}

void HardwareInfoRoad::onBatchTimeout()
{
    // Three significant digits without trailing zeros: 15000 ms reads "15", 1500 ms reads "1.5".
    const QString seconds = QString::number(m_batchTimeoutMs / 1000.0, 'g', 3);
    for (int hand = 0; hand < 2; ++hand)
        failPendingHand(hand, QStringLiteral("%1查询超时：%2 秒内未收到回复").arg(handName(hand), seconds));
    // Forces the batch to close. The batch number stays the same, so an answer arriving later is
    // rejected by its cleared pending flag.
    m_pending = 0;
    finishBatchIfDone();
}

void HardwareInfoRoad::onStateChanged()
{
    if (m_pending == 0)
        return;
    // Sweep once the events already queued have run: an answer the worker
    // posted before its thread ended is still counted.
    const std::uint64_t batch = m_batch;
    QMetaObject::invokeMethod(this, [this, batch] { sweepStoppedHands(batch); }, Qt::QueuedConnection);
}

void HardwareInfoRoad::sweepStoppedHands(std::uint64_t batch)
{
    // This runs from the event queue, so the batch it was meant for may have ended or been
    // replaced by now.
    if (batch != m_batch || m_pending == 0 || !m_controller)
        return;
    // A session that ended (stopped or failed) answers no more, even while a
    // failed worker's thread is still winding down.
    const bool sessionEnded = !m_controller->state().running;
    for (int hand = 0; hand < 2; ++hand) {
        if (!m_handPending[std::size_t(hand)])
            continue;
        const QPointer<HandWorker>& asked = m_askedWorker[std::size_t(hand)];
        // The QPointer turns null when the asked worker is deleted; a different current worker
        // means the hand was restarted. In both cases the asked worker's answer is no longer
        // waited for.
        if (sessionEnded || !asked || m_controller->workerFor(handFromInt(hand)) != asked.data())
            failPendingHand(hand, QStringLiteral("%1已停止，查询中断").arg(handName(hand)));
    }
    finishBatchIfDone();
}

// Called after every settling step and returns while a hand is still pending. Stopping the timer
// keeps it from firing into a later batch.
void HardwareInfoRoad::finishBatchIfDone()
{
    if (m_pending > 0)
        return;
    m_batchTimer->stop();
    m_handPending = {};
    m_askedWorker = {};
    m_dialog->setQueryBusy(false);
    // Only the newest error is kept, so when both hands fail the line shows the later one. The
    // general text covers a failure without a message and a batch in which no worker could be
    // asked.
    if (m_successes == 0)
        m_dialog->setQueryStatus(m_lastError.isEmpty() ? QStringLiteral("硬件信息查询失败。") : m_lastError, false);
    else if (m_failures > 0)
        m_dialog->setQueryStatus(QStringLiteral("部分手查询失败：%1").arg(m_lastError), false);
    else
        m_dialog->setQueryStatus(QStringLiteral("硬件信息已更新。"), true);
}

} // namespace orv
