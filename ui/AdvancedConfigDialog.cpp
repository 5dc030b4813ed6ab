/*
 * Assembles three tabs and passes controller signals on to them, so the wiring for all three sits
 * in connectController. The constructor creates the tabs first and connects afterwards, because
 * the handlers use the tab pointers directly. Closing with the button only hides the window, so
 * the tabs and their connections stay alive and keep following the controller. Each show then
 * brings a few controls up to date again.
 */
#include "AdvancedConfigDialog.h"

#include "AppController.h"
#include "InterferenceTab.h"
#include "ModelHandTab.h"
#include "TrackerTab.h"
#include "UiPrompts.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orv {

AdvancedConfigDialog::AdvancedConfigDialog(AppController* controller, QWidget* parent)
    : QDialog(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("开发者配置"));
    setMinimumSize(640, 620);
    resize(720, 720);
    auto* v = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The tabs get a function, not a reference, so the prompts object is looked up at each call
    // and need not exist yet.
    auto prompter = [this]() -> UiPrompts& { return prompts(); };
    m_modelHand = new ModelHandTab(controller, prompter, m_tabs);
    m_tabs->addTab(m_modelHand, QStringLiteral("模型手"));
    m_tracker = new TrackerTab(controller, prompter, m_tabs);
    m_tabs->addTab(m_tracker, QStringLiteral("Tracker"));
    m_interference = new InterferenceTab(controller, m_tabs);
    m_tabs->addTab(m_interference, QStringLiteral("磁干扰判断选项"));
    v->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::hide);
    v->addWidget(buttons);
    // Without a controller the tabs are still built, but no signal is connected.
    if (m_controller)
        connectController();
}

// Defined here, where UiPrompts is a complete type, as deleting the owned object requires.
AdvancedConfigDialog::~AdvancedConfigDialog() = default;

// A prompts object set in m_prompts wins and is not owned here. Otherwise a default one is created
// on first use and kept for later calls.
UiPrompts& AdvancedConfigDialog::prompts()
{
    if (m_prompts)
        return *m_prompts;
    if (!m_ownPrompts)
        m_ownPrompts = std::make_unique<UiPrompts>();
    return *m_ownPrompts;
}

// The dialog is the context object of each connection, so they all end with it.
void AdvancedConfigDialog::connectController()
{
    AppController* c = m_controller;
    TrackerTab* t = m_tracker;
    connect(c, &AppController::trackerUpdated, this, [t] { t->onTrackerUpdated(); });
    connect(c, &AppController::bodyIkForearmHintChanged, this, [t] { t->onBodyJointsChanged(); });
    connect(c, &AppController::bodyIkJointsUpdated, this, [t] { t->onBodyJointsChanged(); });
    // The dump button is refreshed on this signal and on spatialLocateChanged, so a change to
    // either updates it.
    connect(c, &AppController::bodyIkModeChanged, this, [t] {
        t->onBodyJointsChanged();
        t->refreshBodyIkDumpButton();
    });
    connect(c, &AppController::trackerSourceChanged, this, [t] { t->refreshTrackerSourcePage(); });
    connect(c, &AppController::stateChanged, this, [t] { t->onStateChanged(); });
    connect(c, &AppController::spatialLocateChanged, this, [t] {
        t->refreshSpatialLocateButtons();
        t->refreshBodyIkDumpButton();
    });
    connect(c, &AppController::serialRawDumpChanged, this, [this] { m_modelHand->refreshRawDumpButton(); });
    connect(c, &AppController::magInterfOptionsChanged, this, [this] { m_interference->syncChecks(); });
    connect(c, &AppController::statusFrame, this,
            [this](const HandFrameSnapshot& snap) { m_interference->onStatusFrame(snap); });
}

// The trackball controls have no signal in connectController, so this is where they catch up.
void AdvancedConfigDialog::showEvent(QShowEvent* event)
{
    // The current tab's own show event rebuilds its tables.
    m_modelHand->syncTrackballControls();
    m_interference->syncChecks();
    m_modelHand->refreshRawDumpButton();
    QDialog::showEvent(event);
}

} // namespace orv
