#include "MainWindow.h"

#include "AdvancedConfigDialog.h"
#include "AppController.h"
#include "AppState.h"
#include "AppTopBar.h"
#include "AppStyleSheet.h"
#include "CapturePlaybackWidget.h"
#include "DeveloperPassword.h"
#include "HardwareInfoRoad.h"
#include "HandGlView.h"
#include "HandId.h"
#include "LowBatteryOverlay.h"
#include "OutputCoordinator.h"
#include "OutputStatusLine.h"
#include "RecordingRoad.h"
#include "RunPage.h"
#include "SidePanes.h"
#include "SettingsDialog.h"
#include "StatusDisplayPanel.h"
#include "TrackerPoseService.h"
#include "UiPrompts.h"
#include "VerticalRenderTabBar.h"
#include "WindowStatusRefresh.h"
#include "WirelessBatteryBar.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orv {

namespace {

const char kDocumentationUrl[] = "https://docs.velantro.com/orvelle/";

bool statusForwardingOff()
{
    const QByteArray v = qgetenv("ORV_NO_STATUS");
    return v == "1" || v.compare("true", Qt::CaseInsensitive) == 0 || v.compare("yes", Qt::CaseInsensitive) == 0;
}

} // namespace

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Velantro Orvelle"));
    setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    resize(1280, 800);
    buildUi();
    buildDialogs();
    m_recording = std::make_unique<RecordingRoad>(m_controller, m_transport, this,
                                                  [this]() -> UiPrompts& { return prompts(); });
    m_hardware = std::make_unique<HardwareInfoRoad>(m_controller, m_runPage);
    m_status = std::make_unique<WindowStatusRefresh>(
        m_controller, WindowStatusRefresh::Widgets{this, m_view, m_batteryBar, m_overlay, m_settings});

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { refreshStatus(); });
    m_refreshTimer->start();

    if (!m_controller)
        return;
    connectController();
    m_runPage->applyState(m_controller->state());
    m_controller->refreshPorts();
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

void MainWindow::setPrompts(UiPrompts* prompts)
{
    m_prompts = prompts;
    m_runPage->setPrompts(prompts);
    m_settings->setPrompts(prompts);
    m_developer->setPrompts(prompts);
}

UiPrompts& MainWindow::prompts()
{
    if (m_prompts)
        return *m_prompts;
    if (!m_ownPrompts)
        m_ownPrompts = std::make_unique<UiPrompts>();
    return *m_ownPrompts;
}

void MainWindow::buildUi()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_runPage = new RunPage(m_controller, m_splitter);
    m_runPage->setMinimumWidth(320);
    m_runPage->setStyleSheet(appStyleSheet());
    m_splitter->addWidget(m_runPage);

    auto* centre = new QWidget(m_splitter);
    centre->setAutoFillBackground(true);
    QPalette pal = centre->palette();
    pal.setColor(QPalette::All, QPalette::Window, QColor(26, 26, 26));
    centre->setPalette(pal);
    auto* cv = new QVBoxLayout(centre);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);

    auto* top = new AppTopBar(centre);
    m_batteryBar = top->batteryBar();
    QToolButton* toolButtons[4] = {top->button(AppTopBar::Record), top->button(AppTopBar::Settings),
                                   top->button(AppTopBar::Help), top->button(AppTopBar::About)};
    cv->addWidget(top, 0);

    auto* row = new QWidget(centre);
    auto* rh = new QHBoxLayout(row);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->setSpacing(0);
    auto* strip = new QWidget(row);
    strip->setFixedWidth(24);
    auto* sv = new QVBoxLayout(strip);
    sv->setContentsMargins(0, 0, 0, 8);
    sv->setSpacing(0);
    m_renderTabs = new VerticalRenderTabBar(strip);
    m_renderTabs->setObjectName(QStringLiteral("renderTabs"));
    m_renderTabs->addTab(verticalTabText(QStringLiteral("传感器")));
    m_renderTabs->setTabData(0, QStringLiteral("raw"));
    m_renderTabs->addTab(verticalTabText(QStringLiteral("手模型")));
    m_renderTabs->setTabData(1, QStringLiteral("glb"));
    m_renderTabs->setCurrentIndex(1);
    m_renderTabs->setCursor(Qt::PointingHandCursor);
    m_renderTabs->setFixedWidth(24);
    m_renderTabs->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background: rgba(62, 62, 62, 210); border: 1px solid rgba(255, 255, 255, 24); "
        "border-right: none; border-top-right-radius: 10px; border-bottom-right-radius: 10px; margin-left: -2px; "
        "margin-right: -2px; margin-bottom: 4px; padding: 0px; }"
        "QTabBar::tab:selected { background: rgba(207, 47, 47, 235); border-color: rgba(231, 122, 122, 180); }"
        "QTabBar::tab:hover:!selected { background: rgba(84, 84, 84, 228); }"));
    sv->addWidget(m_renderTabs, 0, Qt::AlignTop);
    sv->addStretch(1);
    rh->addWidget(strip);

    auto* column = new QWidget(row);
    auto* colv = new QVBoxLayout(column);
    colv->setContentsMargins(0, 0, 0, 0);
    colv->setSpacing(0);
    m_renderStack = new QStackedWidget(column);
    m_renderStack->setObjectName(QStringLiteral("renderStack"));
    m_view = new HandGlView(m_renderStack);
    m_renderStack->addWidget(m_view);
    colv->addWidget(m_renderStack, 1);
    m_transport = new CapturePlaybackWidget(column);
    m_transport->setObjectName(QStringLiteral("transportBar"));
    m_transport->setAttribute(Qt::WA_StyledBackground, true);
    m_transport->setStyleSheet(appStyleSheet());
    m_transport->hide();
    colv->addWidget(m_transport, 0);
    rh->addWidget(column, 1);
    cv->addWidget(row, 1);
    m_splitter->addWidget(centre);

    m_overlay = new LowBatteryOverlay(this);
    m_overlay->hide();
    m_overlay->onDismiss = [this] { dismissLowBatteryOverlay(); };

    m_dock = new QDockWidget(QStringLiteral("状态显示"), m_splitter);
    m_dock->setObjectName(QStringLiteral("coordinateDock"));
    m_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_dock->setAllowedAreas(Qt::NoDockWidgetArea);
    m_dock->setStyleSheet(appStyleSheet() + QStringLiteral("\n#coordinateDock {  border-left: 1px solid #3A3F44;}"));
    auto* scroll = new QScrollArea(m_dock);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_statusPanel = new StatusDisplayPanel(scroll);
    m_statusPanel->setStyleSheet(appStyleSheet());
    scroll->setWidget(m_statusPanel);
    scroll->viewport()->setAutoFillBackground(false);
    m_dock->setWidget(scroll);
    m_dock->setMinimumWidth(0);
    m_dock->setMaximumWidth(420);
    m_splitter->addWidget(m_dock);

    m_splitter->setHandleWidth(14);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setCollapsible(0, true);
    m_splitter->setCollapsible(1, false);
    m_splitter->setCollapsible(2, true);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle:horizontal {  background: #222426;  border-left: 1px solid #32363A;}"));
    m_splitter->setSizes({300, 980, 0});
    setCentralWidget(m_splitter);

    m_panes = std::make_unique<SidePanes>(m_splitter, m_runPage, m_dock, m_statusPanel, [this] {
        return m_controller && m_controller->state().framesSeen;
    });

    AppController* c = m_controller;
    connect(toolButtons[0], &QToolButton::clicked, this, [this, c] {
        if (c)
            c->setTransportBarVisible(!m_transport->isVisible());
    });
    connect(toolButtons[1], &QToolButton::clicked, this, [c] {
        if (c)
            c->requestSettings();
    });
    connect(toolButtons[2], &QToolButton::clicked, this, [c] {
        if (c)
            c->requestHelp();
    });
    connect(toolButtons[3], &QToolButton::clicked, this, [c] {
        if (c)
            c->requestAbout();
    });
    connect(m_renderTabs, &QTabBar::currentChanged, this, [this](int i) { onRenderTabChanged(i); });
    connect(m_transport, &CapturePlaybackWidget::recordToggled, this, [this](bool on) { onRecordToggled(on); });
    connect(m_transport, &CapturePlaybackWidget::playbackSourceRequested, this, [this] { openPlaybackSession(); });
    if (c) {
        connect(m_transport, &CapturePlaybackWidget::exitPlaybackRequested, c, &AppController::exitPlayback);
        connect(m_transport, &CapturePlaybackWidget::playPauseRequested, c, &AppController::playbackTogglePlay);
        connect(m_transport, &CapturePlaybackWidget::stepBackwardRequested, c, &AppController::playbackStepBackward);
        connect(m_transport, &CapturePlaybackWidget::stepForwardRequested, c, &AppController::playbackStepForward);
        connect(m_transport, &CapturePlaybackWidget::jumpToStartRequested, c, &AppController::playbackJumpToStart);
        connect(m_transport, &CapturePlaybackWidget::seekRequested, c, &AppController::playbackSeek);
        connect(c, &AppController::coilRootPoseChanged, this, [this, c] {
            for (int hand = 0; hand < 2; ++hand) {
                float pos[3] = {0, 0, 0};
                float rot[4] = {0, 0, 0, 0};
                const bool ok = c->coilRootPose(hand, pos, rot);
                m_statusPanel->setSourcePose(hand, ok, pos, rot);
            }
        });
    }
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        m_panes->refreshLeftFoldButton();
        m_panes->refreshRightFoldButton();
        if (m_status)
            m_status->placeOverlay();
    });
    m_panes->refreshLeftFoldButton();
    setStatusPanelVisible(false);

    statusBar()->setStyleSheet(
        QStringLiteral("QStatusBar { background: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A; }"));
    statusBar()->showMessage(QStringLiteral("左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放"));
}

void MainWindow::buildDialogs()
{
    m_settings = new SettingsDialog(nullptr);
    m_settings->setAttribute(Qt::WA_QuitOnClose, false);
    m_settings->setStyleSheet(appStyleSheet());
    m_settings->setPicoModeAvailable(picoModeAvailable());
    if (m_controller)
        m_settings->loadSettings(m_controller->outputSettings());
    connect(this, &QObject::destroyed, m_settings, &QObject::deleteLater);

    m_developer = new AdvancedConfigDialog(m_controller, nullptr);
    m_developer->setAttribute(Qt::WA_QuitOnClose, false);
    m_developer->setStyleSheet(appStyleSheet());

    connect(m_runPage, &RunPage::advancedConfigRequested, this, [this] { openDeveloperConfig(); });
    connect(m_settings, &SettingsDialog::settingsChanged, this, [this] { applyDialogSettings(false); });
    connect(m_settings, &SettingsDialog::toggleUdpSendRequested, this, [this] { applyDialogSettings(true); });
}

void MainWindow::connectController()
{
    AppController* c = m_controller;
    connect(c, &AppController::stateChanged, this, [this](const AppState& s) { applyState(s); });
    connect(c, &AppController::statusFrame, this, [this](const HandFrameSnapshot& s) { onStatusFrame(s); });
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
        m_settings->setPicoModeAvailable(picoModeAvailable());
        m_settings->loadSettings(c->outputSettings());
        onBodyIkModeChanged(active);
    });
    connect(c, &AppController::trackerUpdated, this,
            [this] { m_settings->setPicoModeAvailable(picoModeAvailable()); });
    connect(c, &AppController::portsChanged, m_runPage, &RunPage::setPorts);
    connect(c, &AppController::transportBarVisibilityChanged, m_transport, &QWidget::setVisible);
    connect(c, &AppController::settingsRequested, this, [this] { showSettingsDialog(); });
    connect(c, &AppController::helpRequested, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDocumentationUrl))); });
    connect(c, &AppController::aboutRequested, this, [this] { showAbout(); });
    // A take that ends by itself (its files failed to open, a write error)
    // returns the request to off without any state change the bar would see.
    connect(&c->outputCoordinator(), &OutputCoordinator::recordingRequestChanged, this, [this](bool on) {
        if (!on && m_recording)
            m_recording->onRecordingAborted();
    });
}

bool MainWindow::picoModeAvailable() const
{
    if (!m_controller)
        return false;
    const TrackerPoseService& t = m_controller->trackerPoseService();
    return t.isPicoListening() && t.hasPicoData();
}

void MainWindow::applyState(const AppState& s)
{
    if (!m_runPage || !m_view)
        return;
    m_runPage->applyState(s);
    m_view->setTimingOverlay(s.showTotalTiming, s.showModuleTimings, m_controller->isHandRunning(0),
                             m_controller->isHandRunning(1));
    if (!s.statusText.isEmpty() && statusBar()->currentMessage() != s.statusText)
        statusBar()->showMessage(s.statusText);
    m_transport->applyState(s);
    const int tab = renderTabIndexForPage(s.page, m_renderTabs);
    if (tab != m_renderTabs->currentIndex()) {
        const bool was = m_renderTabs->blockSignals(true);
        m_renderTabs->setCurrentIndex(tab);
        m_renderTabs->blockSignals(was);
    }
    setStatusPanelVisible(s.framesSeen);
    if (!s.running) {
        m_status->forgetBattery();
        updateBatteryDisplay();
    }
    m_statusPanel->setPureMagMode(s.enablePureMag);
    if (!s.running)
        m_statusHandPicked = false;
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

void MainWindow::onBodyIkModeChanged(bool active)
{
    const bool was = m_renderTabs->blockSignals(true);
    if (active) {
        if (m_renderTabs->count() == 2) {
            const int i = m_renderTabs->addTab(verticalTabText(QStringLiteral("全身模型")));
            m_renderTabs->setTabData(i, QStringLiteral("body"));
        }
        m_renderTabs->setCurrentIndex(renderTabIndexForPage(QStringLiteral("body"), m_renderTabs));
    } else if (m_renderTabs->count() > 2) {
        m_renderTabs->removeTab(renderTabIndexForPage(QStringLiteral("body"), m_renderTabs));
        const QString page = m_controller ? m_controller->state().page : QStringLiteral("glb");
        m_renderTabs->setCurrentIndex(renderTabIndexForPage(page, m_renderTabs));
    }
    m_renderTabs->blockSignals(was);
}

void MainWindow::updateBatteryDisplay()
{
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
    if (m_statusPanel && !statusForwardingOff())
        m_statusPanel->onStatusFrame(snap);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && m_overlay && m_overlay->isVisible()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w != m_overlay && !m_overlay->isAncestorOf(w))
            dismissLowBatteryOverlay();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_status)
        m_status->placeOverlay();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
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
    if (m_controller) {
        m_settings->setPicoModeAvailable(picoModeAvailable());
        m_settings->loadSettings(m_controller->outputSettings());
        m_status->resetSentCount();
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    refreshStatus();
}

void MainWindow::applyDialogSettings(bool toggleUdp)
{
    if (!m_controller || !m_settings)
        return;
    const OutputSettings current = m_controller->outputSettings();
    OutputSettings s = m_settings->collectSettings();
    s.record = current.record;
    s.udpEnabled = toggleUdp ? !current.udpEnabled : current.udpEnabled;
    if (toggleUdp && s.udpEnabled && !m_settings->targetUsable()) {
        // The dialog's status line already says why the target is refused.
        m_settings->setSending(false);
        return;
    }
    m_controller->applyOutputSettings(s);
    m_settings->setSending(s.udpEnabled);
    if (toggleUdp) {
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
    if (!ok)
        return;
    QSettings settings;
    switch (DeveloperPassword::check(settings, entered)) {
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
