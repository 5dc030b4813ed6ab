// The window's widget tree: run page, view column with its tab strip and
// transport bar, the status dock and the top bar's buttons. GUI thread.
#include "MainWindow.h"

#include "AppController.h"
#include "AppTopBar.h"
#include "AppStyleSheet.h"
#include "CapturePlaybackWidget.h"
#include "DesktopCompositing.h"
#include "HandGlView.h"
#include "LowBatteryOverlay.h"
#include "RunPage.h"
#include "SidePanes.h"
#include "StatusDisplayPanel.h"
#include "VerticalRenderTabBar.h"
#include "WindowStatusRefresh.h"

#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orv {

// Called once, before the dialogs and helpers exist, and possibly without a controller. The order
// of adding to the splitter fixes the indices used below: 0 the run page, 1 the centre, 2 the
// status dock. Lambdas connected here run later, so they read members such as m_status at call
// time and test those that may be null.
void MainWindow::buildUi()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_runPage = new RunPage(m_controller, m_splitter);
    m_runPage->setMinimumWidth(320);
    m_runPage->setStyleSheet(appStyleSheet());
    m_splitter->addWidget(m_runPage);

    auto* centre = new QWidget(m_splitter);
    // A plain widget does not paint its own background unless asked; the palette's Window colour
    // is what gets filled in.
    centre->setAutoFillBackground(true);
    QPalette pal = centre->palette();
    pal.setColor(QPalette::All, QPalette::Window, QColor(26, 26, 26));
    centre->setPalette(pal);
    auto* cv = new QVBoxLayout(centre);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);

    auto* top = new AppTopBar(centre);
    // The top bar owns the battery bar; the pointer is kept because the status helper is given it
    // later.
    m_batteryBar = top->batteryBar();
    // The positions in this array are used again where the clicks are connected, so both places
    // must keep the same order.
    QToolButton* toolButtons[4] = {top->button(AppTopBar::Record), top->button(AppTopBar::Settings),
                                   top->button(AppTopBar::Help), top->button(AppTopBar::About)};
    cv->addWidget(top, 0);

    auto* row = new QWidget(centre);
    auto* rh = new QHBoxLayout(row);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->setSpacing(0);
    auto* strip = new QWidget(row);
    // The same 24 pixels as the tab bar inside it; change both together or the tabs are cut or
    // leave a gap.
    strip->setFixedWidth(24);
    auto* sv = new QVBoxLayout(strip);
    sv->setContentsMargins(0, 0, 0, 8);
    sv->setSpacing(0);
    m_renderTabs = new VerticalRenderTabBar(strip);
    m_renderTabs->setObjectName(QStringLiteral("renderTabs"));
    m_renderTabs->addTab(verticalTabText(QStringLiteral("传感器")));
    // The data is the page key that onRenderTabChanged hands to the controller and that
    // renderTabIndexForPage is asked for. Labels can be reworded freely, the keys cannot.
    m_renderTabs->setTabData(0, QStringLiteral("raw"));
    m_renderTabs->addTab(verticalTabText(QStringLiteral("手模型")));
    m_renderTabs->setTabData(1, QStringLiteral("glb"));
    // Chosen before currentChanged is connected, so the starting page is not sent to the
    // controller as a user's choice.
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
    // A QWidget subclass does not draw a style sheet background by itself without this attribute.
    m_transport->setAttribute(Qt::WA_StyledBackground, true);
    m_transport->setStyleSheet(appStyleSheet());
    // Stays hidden until the controller's transportBarVisibilityChanged signal shows it.
    m_transport->hide();
    colv->addWidget(m_transport, 0);
    rh->addWidget(column, 1);
    cv->addWidget(row, 1);
    m_splitter->addWidget(centre);

    // The placement is settled once here, for the window's whole life.
    m_overlay = new LowBatteryOverlay(this, desktopComposites() ? LowBatteryOverlay::Placement::OverTarget
                                                                : LowBatteryOverlay::Placement::Embedded);
    m_overlay->hide();
    // The card's own dismissal takes the same path as a press beside it caught in eventFilter.
    m_overlay->onDismiss = [this] { dismissLowBatteryOverlay(); };

    // The dock serves as a titled pane inside the splitter and is not docked in the main window.
    // Without features or allowed areas the user cannot close, float or move it, which would take
    // it out of the pane order.
    m_dock = new QDockWidget(QStringLiteral("状态显示"), m_splitter);
    m_dock->setObjectName(QStringLiteral("coordinateDock"));
    m_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_dock->setAllowedAreas(Qt::NoDockWidgetArea);
    m_dock->setStyleSheet(appStyleSheet() + QStringLiteral("\n#coordinateDock {  border-left: 1px solid #3A3F44;}"));
    auto* scroll = new QScrollArea(m_dock);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Should the dock ever be narrower than its columns, they scroll, not cut.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_statusPanel = new StatusDisplayPanel(scroll);
    m_statusPanel->setStyleSheet(appStyleSheet());
    scroll->setWidget(m_statusPanel);
    // Lets the dock's own background show through behind the panel.
    scroll->viewport()->setAutoFillBackground(false);
    m_dock->setWidget(scroll);
    // The dock keeps the width its columns need when the centre asks for
    // room (the transport bar shown, a narrow screen).
    m_dock->setMinimumWidth(m_statusPanel->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    // With the minimum above, this bounds the dock while it is open; width beyond 420 stays with
    // the 3D view.
    m_dock->setMaximumWidth(420);
    m_splitter->addWidget(m_dock);

    m_splitter->setHandleWidth(14);
    // The side panes may be dragged shut, the centre may not, so the 3D view cannot vanish.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setCollapsible(0, true);
    m_splitter->setCollapsible(1, false);
    m_splitter->setCollapsible(2, true);
    // Only the centre has a stretch factor: a window made 200 pixels wider gives them to the view,
    // and the side panes keep their widths.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle:horizontal {  background: #222426;  border-left: 1px solid #32363A;}"));
    // The sum is the window's initial width of 1280. The run page's minimum of 320 overrides its
    // 300, and the zero starts the dock collapsed, which works only because pane 2 was made
    // collapsible above.
    m_splitter->setSizes({300, 980, 0});
    setCentralWidget(m_splitter);

    // Made after the panes are in the splitter, since it works on them. The callback reads
    // framesSeen at the time of asking and answers false without a controller.
    m_panes = std::make_unique<SidePanes>(m_splitter, m_runPage, m_dock, m_statusPanel, [this] {
        return m_controller && m_controller->state().framesSeen;
    });

    AppController* c = m_controller;
    // The click only asks the controller for the opposite of what is visible now; the bar itself
    // follows the controller's signal. That keeps one owner of the visibility.
    connect(toolButtons[0], &QToolButton::clicked, this, [this, c] {
        if (c)
            c->setTransportBarVisible(!m_transport->isVisible());
    });
    // Settings, help and about also go by way of the controller, whose request signals open the
    // dialogs. A button therefore takes the same route as a request from elsewhere.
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
    // These two go to window methods that do their own null tests, so they are connected even
    // without a controller.
    connect(m_transport, &CapturePlaybackWidget::recordToggled, this, [this](bool on) { onRecordToggled(on); });
    connect(m_transport, &CapturePlaybackWidget::playbackSourceRequested, this, [this] { openPlaybackSession(); });
    // The playback controls connect directly to the controller as receiver, which needs a real
    // object.
    if (c) {
        connect(m_transport, &CapturePlaybackWidget::exitPlaybackRequested, c, &AppController::exitPlayback);
        connect(m_transport, &CapturePlaybackWidget::playPauseRequested, c, &AppController::playbackTogglePlay);
        connect(m_transport, &CapturePlaybackWidget::stepBackwardRequested, c, &AppController::playbackStepBackward);
        connect(m_transport, &CapturePlaybackWidget::stepForwardRequested, c, &AppController::playbackStepForward);
        connect(m_transport, &CapturePlaybackWidget::jumpToStartRequested, c, &AppController::playbackJumpToStart);
        connect(m_transport, &CapturePlaybackWidget::seekRequested, c, &AppController::playbackSeek);
        connect(c, &AppController::coilRootPoseChanged, this, [this, c] {
            // The signal's handler takes no hand, so both are read again. The arrays start at zero
            // and ok travels with them, so a hand without a pose is reported too, not skipped.
            for (int hand = 0; hand < 2; ++hand) {
                float pos[3] = {0, 0, 0};
                float rot[4] = {0, 0, 0, 0};
                const bool ok = c->coilRootPose(hand, pos, rot);
                m_statusPanel->setSourcePose(hand, ok, pos, rot);
            }
        });
    }
    // Dragging a handle moves the panes without resizing the window, so resizeEvent does not run
    // and its three updates are repeated here.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        m_panes->refreshLeftFoldButton();
        m_panes->refreshRightFoldButton();
        if (m_status)
            m_status->placeOverlay();
    });
    m_panes->refreshLeftFoldButton();
    // Hidden at first; applyState shows the panel once frames have been seen.
    setStatusPanelVisible(false);

    statusBar()->setStyleSheet(
        QStringLiteral("QStatusBar { background: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A; }"));
    // Given no timeout, so it stays until applyState brings a status text that is not empty.
    statusBar()->showMessage(QStringLiteral("左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放"));
}

} // namespace orv
