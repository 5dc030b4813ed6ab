/*
 * Joins the widgets, dialogs and helper objects to the application controller. Construction goes
 * in a fixed order: widgets, dialogs, the helpers that borrow both, then the controller's signals,
 * so a state change finds its receivers in place. State comes in through applyState, which sets
 * the render tabs with their signals blocked so the update does not return as a page request. User
 * actions go out as controller calls. Battery display, recording and the side panes are handed to
 * helpers, and a one-second timer drives the status refresh.
 */
#include "MainWindow.h"

#include "AdvancedConfigDialog.h"
#include "AppController.h"
#include "AppState.h"
#include "AppStyleSheet.h"
#include "CapturePlaybackWidget.h"
#include "DeveloperPassword.h"
#include "HardwareInfoRoad.h"
#include "HandGlView.h"
#include "HandId.h"
#include "LowBatteryOverlay.h"
#include "RecordingRoad.h"
#include "RunPage.h"
#include "ScreenFit.h"
#include "SettingsDialog.h"
#include "SidePanes.h"
#include "StatusDisplayPanel.h"
#include "TrackerStatus.h"
#include "UiPrompts.h"
#include "VerticalRenderTabBar.h"
#include "WindowStatusRefresh.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace orv {

namespace {

const char kDocumentationUrl[] = "https://docs.velantro.com/orvelle/";

// Read from the environment at each call, so nothing is cached. "1" must match exactly, while
// "true" and "yes" match in any letter case: "YES" turns forwarding off, "0" or an unset variable
// leaves it on.
bool statusForwardingOff()
{
    const QByteArray v = qgetenv("ORV_NO_STATUS");
    return v == "1" || v.compare("true", Qt::CaseInsensitive) == 0 || v.compare("yes", Qt::CaseInsensitive) == 0;
}

} // namespace

// A null controller is allowed: the widgets, dialogs and timer still exist, but the controller's
// signals and the view's data source are not connected.
MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Velantro Orvelle"));
    setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    resize(1280, 800);
    keepOnScreen(this);
    buildUi();
    buildDialogs();
    // The prompts go in as a callable, not a reference, so a later setPrompts also takes effect
    // for recordings.
    m_recording = std::make_unique<RecordingRoad>(m_controller, m_transport, this,
                                                  [this]() -> UiPrompts& { return prompts(); });
    m_hardware = std::make_unique<HardwareInfoRoad>(m_controller, m_runPage);
    // Takes plain pointers to widgets and the settings dialog, so it has to come after buildUi and
    // buildDialogs.
    m_status = std::make_unique<WindowStatusRefresh>(
        m_controller, WindowStatusRefresh::Widgets{this, m_view, m_batteryBar, m_overlay, m_settings});

    // Battery chips and stream health follow this timer and not each frame, so they can lag by up
    // to a second.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { refreshStatus(); });
    m_refreshTimer->start();

    if (!m_controller)
        return;
    connectController();
    // stateChanged only reports later changes; the state the controller already has must be
    // applied once by hand.
    m_runPage->applyState(m_controller->state());
    // Asked for after connectController, so the run page is already listening for portsChanged.
    m_controller->refreshPorts();
    // A view that becomes ready after data arrived has missed it, so the controller is asked to
    // supply the view again.
    connect(m_view, &HandGlView::readyChanged, this, [this](bool ready) {
        if (ready)
            m_controller->refreshView();
    });
    connect(m_view, &HandGlView::embedVisibleChanged, this,
            [this](bool visible) { m_controller->setViewActive(visible); });
    m_controller->setVizSink(m_view);
    m_view->setMailbox(m_controller->frameMailbox());
}

MainWindow::~MainWindow()
{
    // The view outlives this body (QWidget deletes its children later) and
    // still signals while it is hidden; nothing may reach this half-destroyed
    // window then.
    if (m_view)
        m_view->disconnect(this);
    // The developer dialog follows the controller's signals and reads the
    // controller's services; it must be gone before the controller's teardown
    // emits them (a deleteLater would not run after the event loop ended).
    delete m_developer;
    // openDeveloperConfig tests this pointer, so it must not keep the deleted address.
    m_developer = nullptr;
    m_status.reset();   // removes the application event filter while the window still exists
}

void MainWindow::showAbout()
{
    m_hardware->showAbout();
}

AboutDialog* MainWindow::aboutDialog() const
{
    return m_hardware->dialog();
}

// The window keeps the pointer without owning it, so the object must outlive its use here. The run
// page and both dialogs hold their own copy of the setting and are told as well; call this only
// after construction, since they are not tested for null.
void MainWindow::setPrompts(UiPrompts* prompts)
{
    m_prompts = prompts;
    m_runPage->setPrompts(prompts);
    m_settings->setPrompts(prompts);
    m_developer->setPrompts(prompts);
}

// The injected prompts win. Otherwise a default set is made at first use and kept for the window's
// life, so a window given its own prompts early never creates one.
UiPrompts& MainWindow::prompts()
{
    if (m_prompts)
        return *m_prompts;
    if (!m_ownPrompts)
        m_ownPrompts = std::make_unique<UiPrompts>();
    return *m_ownPrompts;
}

void MainWindow::buildDialogs()
{
    // Both dialogs have no parent and so are top-level windows of their own. With WA_QuitOnClose
    // off, an open dialog does not keep the application running after the main window closes.
    m_settings = new SettingsDialog(nullptr);
    m_settings->setAttribute(Qt::WA_QuitOnClose, false);
    keepOnScreen(m_settings);
    m_settings->setStyleSheet(appStyleSheet());
    m_settings->setPicoModeAvailable(picoModeAvailable());
    if (m_controller)
        m_settings->loadSettings(m_controller->outputSettings());
    // Without a parent the dialog is not deleted as a child, so this window's destroyed signal
    // schedules its deletion.
    connect(this, &QObject::destroyed, m_settings, &QObject::deleteLater);

    m_developer = new AdvancedConfigDialog(m_controller, nullptr);
    m_developer->setAttribute(Qt::WA_QuitOnClose, false);
    keepOnScreen(m_developer);
    m_developer->setStyleSheet(appStyleSheet());

    connect(m_runPage, &RunPage::advancedConfigRequested, this, [this] { openDeveloperConfig(); });
    // An ordinary edit keeps the current UDP switch, while the send button flips it; both go
    // through applyDialogSettings.
    connect(m_settings, &SettingsDialog::settingsChanged, this, [this] { applyDialogSettings(false); });
    connect(m_settings, &SettingsDialog::toggleUdpSendRequested, this, [this] { applyDialogSettings(true); });
}

// Called once, from the constructor, with a controller present. A second call would double these
// connections, and each log line would then appear twice.
void MainWindow::connectController()
{
    AppController* c = m_controller;
    connect(c, &AppController::stateChanged, this, [this](const AppState& s) { applyState(s); });
    connect(c, &AppController::statusFrame, this, [this](const HandFrameSnapshot& s) { onStatusFrame(s); });
    // A successful calibration brings its hand to the front of the status panel; a failed one
    // leaves the selection alone.
    connect(c, &AppController::calibFinished, this, [this](HandId hand, bool ok, const QString&, bool) {
        if (ok)
            m_statusPanel->setCurrentHand(static_cast<int>(hand));
    });
    connect(c, &AppController::csvRecordProgress, m_transport, &CapturePlaybackWidget::setRecordProgress);
    connect(c, &AppController::playbackProgress, m_transport, &CapturePlaybackWidget::setPlaybackProgress);
    connect(c, &AppController::logMessage, m_runPage, &RunPage::appendLog);
    connect(c, &AppController::logMessage, this, [this](const QString& line) {
        if (m_recording)
            m_recording->noteLogLine(line);
    });
    connect(c, &AppController::bodyIkModeChanged, this, [this, c](bool active) {
        // The dialog is reloaded before the tabs change, so it shows the settings that hold in the
        // new mode.
        m_settings->setPicoModeAvailable(picoModeAvailable());
        m_settings->loadSettings(c->outputSettings());
        onBodyIkModeChanged(active);
    });
    connect(c, &AppController::trackerUpdated, this,
            [this] { m_settings->setPicoModeAvailable(picoModeAvailable()); });
    connect(c, &AppController::portsChanged, m_runPage, &RunPage::setPorts);
    connect(c, &AppController::transportBarVisibilityChanged, m_transport, &QWidget::setVisible);
    connect(c, &AppController::settingsRequested, this, [this] { showSettingsDialog(); });
    connect(c, &AppController::helpRequested, this, [this] { openDocumentation(); });
    connect(c, &AppController::aboutRequested, this, [this] { showAbout(); });
    // A take that ends by itself (its files failed to open, a write error)
    // returns the request to off without any state change the bar would see.
    c->setRecordingAbortedHandler([window = QPointer<MainWindow>(this)] {
        // This is a plain callback, not a connection, so Qt does not drop it together with the
        // window. The guarded pointer turns null instead, and a late call does nothing.
        if (window && window->m_recording)
            window->m_recording->onRecordingAborted();
    });
}

void MainWindow::openDocumentation()
{
    const QUrl url(QString::fromLatin1(kDocumentationUrl));
    if (prompts().openUrl(url))
        return;
    // Without a browser the button would seem dead: say why and where to go.
    m_runPage->appendLog(QStringLiteral("无法打开帮助页面：没有可用的浏览器（%1）").arg(url.toString()));
    prompts().warning(this, QStringLiteral("帮助"),
                      QStringLiteral("无法打开浏览器。\n请在浏览器中打开以下地址查看帮助：\n%1").arg(url.toString()));
}

bool MainWindow::picoModeAvailable() const
{
    if (!m_controller)
        return false;
    return m_controller->trackerStatus().picoConnected();
}

// Brings the whole window in line with one state snapshot. It may run often with nothing changed,
// so the steps that would disturb the user compare first. It uses m_controller untested because it
// is reached only through the controller's signal.
void MainWindow::applyState(const AppState& s)
{
    if (!m_runPage || !m_view)
        return;
    m_runPage->applyState(s);
    m_view->setTimingOverlay(s.showTotalTiming, s.showModuleTimings, m_controller->isHandRunning(0),
                             m_controller->isHandRunning(1));
    // An empty text keeps the message already shown, such as the mouse help set by buildUi.
    if (!s.statusText.isEmpty() && statusBar()->currentMessage() != s.statusText)
        statusBar()->showMessage(s.statusText);
    m_transport->applyState(s);
    const int tab = renderTabIndexForPage(s.page, m_renderTabs);
    if (tab != m_renderTabs->currentIndex()) {
        // Without the block, currentChanged would run onRenderTabChanged, which calls setPage and
        // would send the page straight back to the controller.
        const bool was = m_renderTabs->blockSignals(true);
        m_renderTabs->setCurrentIndex(tab);
        m_renderTabs->blockSignals(was);
    }
    setStatusPanelVisible(s.framesSeen);
    // The stored battery values are dropped first, so the display update that follows works
    // without readings of the stopped run.
    if (!s.running) {
        m_status->forgetBattery();
        updateBatteryDisplay();
    }
    m_statusPanel->setPureMagMode(s.enablePureMag);
    // Each new run may choose a hand again; within a run the flag protects the user's choice.
    if (!s.running)
        m_statusHandPicked = false;
    // With one hand, every state selects it: hand 1 returns to 1 even after a click on 0. With
    // both, the first state selects 0 and sets the flag, so a later click on 1 survives the states
    // that follow.
    if (s.handIdentified) {
        if (s.hand == 0 || s.hand == 1) {
            if (m_statusPanel->selectedHand() != s.hand)
                m_statusPanel->setCurrentHand(s.hand);
        } else if (s.hand == kStateHandBoth && !m_statusHandPicked) {
            m_statusPanel->setCurrentHand(0);
            m_statusHandPicked = true;
        }
    }
    if (!s.framesSeen)
        m_statusPanel->clearFrames();
}

void MainWindow::setStatusPanelVisible(bool show)
{
    m_panes->setStatusPanelVisible(show);
}

void MainWindow::toggleLeftPane()
{
    m_panes->toggleLeftPane();
}

void MainWindow::toggleRightPane()
{
    m_panes->toggleRightPane();
}

// Runs for the user's tab changes; the code that moves tabs itself blocks the signal. The index is
// -1 when a tab bar has no current tab. The page key comes from the tab's data, not its label, and
// the pages share the one view, so changing page means telling the controller and asking for a
// redraw.
void MainWindow::onRenderTabChanged(int index)
{
    if (!m_controller || !m_renderStack || index < 0)
        return;
    const QString page = m_renderTabs->tabData(index).toString();
    m_renderStack->setCurrentWidget(m_view);
    m_controller->setPage(page);
    m_controller->refreshView();
    updateBatteryDisplay();
}

// Adds or removes the third tab with signals blocked, so the mode change does not also request a
// page.
void MainWindow::onBodyIkModeChanged(bool active)
{
    const bool was = m_renderTabs->blockSignals(true);
    if (active) {
        // Exactly two tabs means the body tab is absent, so a repeated active signal does not add
        // a second one.
        if (m_renderTabs->count() == 2) {
            const int i = m_renderTabs->addTab(verticalTabText(QStringLiteral("全身模型")));
            m_renderTabs->setTabData(i, QStringLiteral("body"));
        }
        m_renderTabs->setCurrentIndex(renderTabIndexForPage(QStringLiteral("body"), m_renderTabs));
    } else if (m_renderTabs->count() > 2) {
        // Removing the current tab makes the bar pick a neighbour by itself; the controller's page
        // then decides the selection.
        m_renderTabs->removeTab(renderTabIndexForPage(QStringLiteral("body"), m_renderTabs));
        const QString page = m_controller ? m_controller->state().page : QStringLiteral("glb");
        m_renderTabs->setCurrentIndex(renderTabIndexForPage(page, m_renderTabs));
    }
    m_renderTabs->blockSignals(was);
}

void MainWindow::updateBatteryDisplay()
{
    // m_status is null until the constructor has built the widgets and again after the
    // destructor's reset, while Qt events can still arrive. The other forwarding methods test it
    // for the same reason.
    if (m_status)
        m_status->updateBatteryDisplay();
}

void MainWindow::dismissLowBatteryOverlay()
{
    if (m_status)
        m_status->dismissLowBatteryOverlay();
}

void MainWindow::hideLowBatteryOverlay()
{
    if (m_status)
        m_status->hideLowBatteryOverlay();
}

void MainWindow::refreshStatus()
{
    if (m_status)
        m_status->refreshStatus();
    if (m_statusPanel && m_controller) {
        for (int hand = 0; hand < 2; ++hand)
            m_statusPanel->setStreamHealth(hand, m_controller->streamHealth(hand));
    }
}

void MainWindow::onStatusFrame(const HandFrameSnapshot& snap)
{
    // Stored only: the chips follow at the next one-second refresh.
    m_status->onBattery(handFromInt(snap.hand), snap.batteryPercent);
    // The environment switch silences only the status panel; the battery reading above is stored
    // either way.
    if (m_statusPanel && !statusForwardingOff())
        m_statusPanel->onStatusFrame(snap);
}

// Sees presses meant for other objects and closes the card when one lands beside it. It does not
// consume them, so the click that dismisses the card still reaches the button or view under it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && m_overlay && m_overlay->isVisible()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w != m_overlay && !m_overlay->isAncestorOf(w)) {
            dismissLowBatteryOverlay();
        } else if (!w && qobject_cast<QWindow*>(watched) && watched != m_overlay->windowHandle()) {
            // A press on the 3D view's own window, beside the card drawn in the main window.
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            // Window objects have no place in the widget tree, so position decides. A card at
            // global (500, 300), 200 wide and 100 high, contains (699, 350) but not (700, 350),
            // which dismisses it.
            if (!QRect(m_overlay->mapToGlobal(QPoint(0, 0)), m_overlay->size()).contains(at))
                dismissLowBatteryOverlay();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // An overlay that is its own window has global coordinates and does not move along with this
    // one.
    if (m_status)
        m_status->placeOverlay();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A resize event can arrive before buildUi has created the panes.
    if (m_panes) {
        m_panes->refreshLeftFoldButton();
        m_panes->refreshRightFoldButton();
    }
    if (m_status)
        m_status->placeOverlay();
}

void MainWindow::showSettingsDialog()
{
    if (!m_settings)
        return;
    // Reloading at each opening replaces whatever the dialog showed before with the settings in
    // force.
    if (m_controller) {
        m_settings->setPicoModeAvailable(picoModeAvailable());
        m_settings->loadSettings(m_controller->outputSettings());
        m_status->resetSentCount();
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    // Fills the dialog's counters at once instead of leaving them old until the next timer tick.
    refreshStatus();
}

// The dialog supplies the settings except two: recording and the UDP switch are taken from the
// controller, so an edit cannot change them by accident.
void MainWindow::applyDialogSettings(bool toggleUdp)
{
    if (!m_controller || !m_settings)
        return;
    const OutputSettings current = m_controller->outputSettings();
    OutputSettings s = m_settings->collectSettings();
    s.record = current.record;
    s.udpEnabled = toggleUdp ? !current.udpEnabled : current.udpEnabled;
    // Checked only when switching on: from off, an unusable target resets the button and applies
    // none of the edits. From on, the flip gives off, so sending can be stopped even with a bad
    // target.
    if (toggleUdp && s.udpEnabled && !m_settings->targetUsable()) {
        // The dialog's status line already says why the target is refused.
        m_settings->setSending(false);
        return;
    }
    m_controller->applyOutputSettings(s);
    m_settings->setSending(s.udpEnabled);
    if (toggleUdp) {
        // A new sending period starts counting from zero, and the refresh shows it immediately.
        m_status->resetSentCount();
        refreshStatus();
    }
}

void MainWindow::onRecordToggled(bool on)
{
    if (m_recording)
        m_recording->onRecordToggled(on);
}

void MainWindow::openPlaybackSession()
{
    if (m_recording)
        m_recording->openPlaybackSession();
}

// The password is asked each time a hidden dialog is to be opened. While it is visible, the
// request only brings it to the front.
void MainWindow::openDeveloperConfig()
{
    if (!m_developer)
        return;
    if (m_developer->isVisible()) {
        m_developer->show();
        m_developer->raise();
        m_developer->activateWindow();
        return;
    }
    bool ok = false;
    const QString entered = prompts().askPassword(this, QStringLiteral("开发者配置"), QStringLiteral("请输入密码："), &ok);
    // Cancelling is not a wrong password, so it ends without a warning.
    if (!ok)
        return;
    QSettings settings;
    switch (DeveloperPassword::check(settings, entered)) {
    // No stored password means no entry, not free entry; the message names the tool that sets one.
    case DevPasswordCheck::NotSet:
        prompts().warning(this, QStringLiteral("开发者配置"),
                          QStringLiteral("未设置开发者密码（可用 orvelle-devpass 设置）"));
        return;
    case DevPasswordCheck::Wrong:
        prompts().warning(this, QStringLiteral("开发者配置"), QStringLiteral("密码错误"));
        return;
    case DevPasswordCheck::Accepted:
        break;
    }
    m_developer->show();
    m_developer->raise();
    m_developer->activateWindow();
}

} // namespace orv
