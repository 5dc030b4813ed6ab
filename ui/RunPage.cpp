/*
 * Builds the tabbed panel and keeps the run tab in step with the controller in both directions.
 * User edits go from the combos to controller setters, and applyState brings the state back into
 * the widgets. m_applyingState is set during that return trip, so that values written by the
 * program are not sent out again as edits. setPorts rebuilds the two port lists and reports a
 * newly chosen port, and the log keeps to its newest line as long as m_logFollows holds.
 */
#include "RunPage.h"

#include "AppController.h"
#include "AppState.h"
#include "CalibrationTab.h"
#include "ConfigTab.h"
#include "ExtensionTab.h"
#include "MessageLevel.h"
#include "PathComboBox.h"
#include "UserRow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orv {

namespace {

// Beyond this many lines the log drops its oldest ones.
constexpr int kLogMaxBlocks = 2000;
const int kBaudRates[] = {115200, 230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000};
const QColor kIconActive(0, 196, 179);
const QColor kIconInactive(134, 141, 148);

// Selects by the item's stored value, not its text. A value that no item carries leaves the
// selection as it was.
void selectData(QComboBox* combo, int data)
{
    const int idx = combo->findData(data);
    if (idx >= 0 && idx != combo->currentIndex())
        combo->setCurrentIndex(idx);
}

QComboBox* makePortCombo(QWidget* parent)
{
    auto* c = new PathComboBox(parent);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The size hint follows the 14-character minimum instead of the longest entry, so a long
    // device path does not widen the panel.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(14);
    c->setEditable(false);
    return c;
}

QVBoxLayout* tabLayout(QWidget* page, int spacing)
{
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(14, 10, 14, 14);
    v->setSpacing(spacing);
    return v;
}

} // namespace

RunPage::RunPage(AppController* controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 4, 10);
    layout->setSpacing(0);
    m_tabs = new QTabWidget(this);
    m_tabs->tabBar()->setExpanding(false);
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    layout->addWidget(m_tabs);

    // Built first: it creates the port labels, the user row and the start button that the end of
    // this constructor uses.
    QWidget* runTab = buildRunTab();
    m_configTab = new ConfigTab(controller, nullptr);
    m_configTab->onAdvancedConfigRequested = [this] { emit advancedConfigRequested(); };
    // The longer tabs scroll, so that on a low screen (1280x720) they neither
    // force the window taller than the screen nor hide their last rows.
    auto scrolled = [this](QWidget* tab) {
        auto* area = new QScrollArea(this);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(tab);
        // The tab pane's colour shows through, as on the other tabs.
        area->viewport()->setAutoFillBackground(false);
        // Must follow setWidget, which turns the tab's own background filling on.
        tab->setAutoFillBackground(false);
        return area;
    };
    QWidget* calibTab = new CalibrationTab(m_controller, nullptr);
    QWidget* extendTab = new ExtensionTab(controller, nullptr);
    m_tabs->addTab(runTab, QStringLiteral("运行"));
    m_tabs->addTab(scrolled(calibTab), QStringLiteral("标定"));
    m_tabs->addTab(scrolled(m_configTab), QStringLiteral("配置"));
    m_tabs->addTab(scrolled(extendTab), QStringLiteral("扩展"));
    // The indexes follow the addTab order above. The first tab added becomes the current one, so
    // it alone starts in the active colour.
    setTabIcon(0, QStringLiteral(":/app/icons/start.svg"), true);
    setTabIcon(1, QStringLiteral(":/app/icons/calib_tab.png"), false);
    setTabIcon(2, QStringLiteral(":/app/icons/config_tab.svg"), false);
    setTabIcon(3, QStringLiteral(":/app/icons/extend.svg"), false);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { updateTabIcons(); });

    // Without a controller a default state stands in, so the port labels are set up all the same.
    const AppState state = m_controller ? m_controller->state() : AppState{};
    updatePortLabels(state);
    // The start button depends on the login as well as on the running state, so a login change has
    // to refresh it too.
    m_userRow->onLoginChanged = [this] { updateStartButton(); };
    updateStartButton();
}

RunPage::~RunPage() = default;

void RunPage::setPrompts(UiPrompts* prompts)
{
    m_userRow->setPrompts(prompts);
}

QWidget* RunPage::buildPlaceholderTab(const QString& text)
{
    auto* page = new QWidget(this);
    auto* v = tabLayout(page, 14);
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #7F868C;"));
    v->addWidget(label);
    v->addStretch(1);
    page->setEnabled(false);
    return page;
}

QWidget* RunPage::buildRunTab()
{
    auto* page = new QWidget(this);
    auto* v = tabLayout(page, 14);

    auto* topoGroup = new QGroupBox(QStringLiteral("手型配置"), page);
    auto* tg = new QGridLayout(topoGroup);
    m_topology = new QComboBox(topoGroup);
    // The topology constant is stored with the item; the change handler and selectData use it, so
    // neither relies on the item order.
    m_topology->addItem(QStringLiteral("单手"), kTopologyOneGlove);
    m_topology->addItem(QStringLiteral("双手"), kTopologyTwoGloves);
    m_topology->setCurrentIndex(0);
    tg->addWidget(new QLabel(QStringLiteral("手型"), topoGroup), 0, 0);
    tg->addWidget(m_topology, 0, 1);
    tg->setColumnStretch(1, 1);
    v->addWidget(topoGroup);

    auto* portGroup = new QGroupBox(QStringLiteral("串口"), page);
    auto* pg = new QGridLayout(portGroup);
    pg->setColumnStretch(1, 1);
    m_port1Label = new QLabel(QStringLiteral("端口"), portGroup);
    m_port1 = makePortCombo(portGroup);
    m_refresh = new QPushButton(QStringLiteral("刷新"), portGroup);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_port1, 1);
    row->addWidget(m_refresh);
    pg->addWidget(m_port1Label, 0, 0);
    pg->addLayout(row, 0, 1, 1, 2);
    m_port2Label = new QLabel(QStringLiteral("端口 2"), portGroup);
    m_port2 = makePortCombo(portGroup);
    pg->addWidget(m_port2Label, 1, 0);
    pg->addWidget(m_port2, 1, 1, 1, 2);
    m_baud = makePortCombo(portGroup);
    for (int b : kBaudRates)
        m_baud->addItem(QString::number(b), b);
    // Set before the handlers below are connected, so the default is not sent to the controller as
    // a user's choice.
    m_baud->setCurrentText(QString::number(kDefaultBaudRate));
    pg->addWidget(new QLabel(QStringLiteral("波特率"), portGroup), 2, 0);
    pg->addWidget(m_baud, 2, 1, 1, 2);
    v->addWidget(portGroup);

    m_userRow = new UserRow(m_controller, page);
    v->addWidget(m_userRow);

    m_start = new QPushButton(QStringLiteral("开始"), page);
    m_start->setMinimumHeight(36);
    m_start->setEnabled(false);
    v->addWidget(m_start);

    auto* logGroup = new QGroupBox(QStringLiteral("日志"), page);
    auto* lv = new QVBoxLayout(logGroup);
    lv->setContentsMargins(8, 12, 10, 8);
    m_log = new QPlainTextEdit(logGroup);
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(kLogMaxBlocks);
    lv->addWidget(m_log);
    // The log follows its newest line unless the user scrolled up. Qt's own
    // following needs a visible scroll bar, so lines that came while the page
    // was hidden or still fitted left it behind for good.
    QScrollBar* logBar = m_log->verticalScrollBar();
    // Scrolling back to the end turns following on again, and leaving the end turns it off. The
    // page's own moves are left out through m_pinningLog.
    connect(logBar, &QScrollBar::valueChanged, this, [this, logBar](int value) {
        if (!m_pinningLog)
            m_logFollows = value >= logBar->maximum();
    });
    // The range can also change when layout gives a hidden log its size, so lines added before
    // that are caught up with here.
    connect(logBar, &QScrollBar::rangeChanged, this, [this] {
        if (m_logFollows)
            pinLogToEnd();
    });
    v->addWidget(logGroup, 1);

    AppController* c = m_controller;
    // While applyState or setPorts fills the widgets, a change is not a user's edit and is not
    // sent to the controller. The same test guards the ports and the baud rate.
    connect(m_topology, &QComboBox::currentIndexChanged, this, [this, c] {
        if (!m_applyingState && c)
            c->setHandTopology(m_topology->currentData().toInt());
    });
    connect(m_port1, &QComboBox::currentTextChanged, this, [this, c](const QString& t) {
        if (!m_applyingState && c)
            c->setLeftPort(t.trimmed());
    });
    connect(m_port2, &QComboBox::currentTextChanged, this, [this, c](const QString& t) {
        if (!m_applyingState && c)
            c->setRightPort(t.trimmed());
    });
    connect(m_baud, &QComboBox::currentIndexChanged, this, [this, c] {
        if (!m_applyingState && c)
            c->setBaudRate(m_baud->currentData().toInt());
    });
    connect(m_refresh, &QPushButton::clicked, this, [c] {
        if (c)
            c->refreshPorts();
    });
    connect(m_start, &QPushButton::clicked, this, [this, c] {
        if (!c)
            return;
        // m_running comes from the last applyState, so the button turns to stop only once the
        // controller's state says running, not at the click itself.
        if (m_running)
            c->stopSession();
        else
            c->startSession();
    });
    return page;
}

void RunPage::setTabIcon(int index, const QString& path, bool active)
{
    if (!m_tabs || index < 0)
        return;
    auto* label = new QLabel(m_tabs->tabBar());
    label->setFixedSize(24, 24);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, 0, 0, 0);
    // The label lies on the tab, so clicks must pass through it to select the tab.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Kept on the label so that updateTabIcons can draw the same picture again in the other
    // colour.
    label->setProperty("tabIconPath", path);
    label->setPixmap(tintedIcon(path, active ? kIconActive : kIconInactive).pixmap(20, 20));
    m_tabs->tabBar()->setTabButton(index, QTabBar::RightSide, label);
}

void RunPage::updateTabIcons()
{
    QTabBar* bar = m_tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(bar->tabButton(i, QTabBar::RightSide));
        if (!label)
            continue;
        const QString path = label->property("tabIconPath").toString();
        if (path.isEmpty())
            continue;
        label->setPixmap(tintedIcon(path, i == m_tabs->currentIndex() ? kIconActive : kIconInactive).pixmap(20, 20));
    }
}

void RunPage::refreshTabBar()
{
    m_tabs->setUsesScrollButtons(false);
    m_tabs->tabBar()->hide();
    m_tabs->tabBar()->show();
    updateTabIcons();
}

// A running session can be stopped even when no user is logged in; a start needs a user name from
// the controller.
void RunPage::updateStartButton()
{
    const bool loggedIn = m_controller && !m_controller->currentUser().isEmpty();
    m_start->setText(m_running ? QStringLiteral("停止") : QStringLiteral("开始"));
    m_start->setEnabled(m_running || loggedIn);
    // A disabled button says why.
    m_start->setToolTip(m_running || loggedIn ? QString() : QStringLiteral("请先登录"));
}

void RunPage::setPorts(const QStringList& ports)
{
    const AppState state = m_controller ? m_controller->state() : AppState{};
    const QString want1 = !state.port1.isEmpty() ? state.port1 : m_port1->currentText();
    const QString want2 = !state.port2.isEmpty() ? state.port2 : m_port2->currentText();
    // A configured port missing from the list (a glove unplugged for a moment,
    // an empty refresh) stays chosen and stays in the settings: it is listed
    // after the enumerated ports. Only an unconfigured combo takes the first port.
    auto choose = [&ports](const QString& configured, const QString& want) {
        if (!configured.isEmpty())
            return configured;
        if (!want.isEmpty() && ports.contains(want))
            return want;
        return ports.isEmpty() ? QString() : ports.first();
    };
    // With ports COM3 and COM4, a configured first port COM7 and an unset second port whose combo
    // is empty, this chooses COM7 and COM3. The lists become COM3, COM4, COM7, and only the second
    // port is written to the controller.
    const QString chosen1 = choose(state.port1, want1);
    const QString chosen2 = choose(state.port2, want2);
    QStringList items = ports;
    for (const QString& kept : {chosen1, chosen2}) {
        if (!kept.isEmpty() && !items.contains(kept))
            items << kept;
    }
    QStringList shown;
    for (int i = 0; i < m_port1->count(); ++i)
        shown << m_port1->itemText(i);
    // Comparing the first combo's list is enough, as both are filled with the same items here. A
    // refresh that changes nothing thus leaves the combos undisturbed.
    if (shown == items && m_port1->currentText() == chosen1 && m_port2->currentText() == chosen2)
        return;

    m_applyingState = true;
    // Clearing and refilling changes the current text in between; with signals blocked no handler
    // sees an empty or passing port.
    const bool was1 = m_port1->blockSignals(true);
    const bool was2 = m_port2->blockSignals(true);
    m_port1->setUpdatesEnabled(false);
    m_port2->setUpdatesEnabled(false);
    m_port1->clear();
    m_port2->clear();
    m_port1->addItems(items);
    m_port2->addItems(items);
    for (QComboBox* combo : {m_port1, m_port2}) {
        // Entries from ports.size() on are the kept ones that were not enumerated, at most two.
        for (int i = static_cast<int>(ports.size()); i < combo->count(); ++i)
            combo->setItemData(i, QStringLiteral("未检测到该端口"), Qt::ToolTipRole);
    }
    if (!chosen1.isEmpty())
        m_port1->setCurrentText(chosen1);
    if (!chosen2.isEmpty())
        m_port2->setCurrentText(chosen2);
    m_port1->setUpdatesEnabled(true);
    m_port2->setUpdatesEnabled(true);
    m_port1->update();
    m_port2->update();
    m_applyingState = false;

    // A configured port was chosen as it stood, so a setter runs only for one that was unset and
    // has now been given a port.
    if (m_controller) {
        if (m_port1->currentText() != state.port1)
            m_controller->setLeftPort(m_port1->currentText());
        if (m_port2->currentText() != state.port2)
            m_controller->setRightPort(m_port2->currentText());
    }
    m_port1->blockSignals(was1);
    m_port2->blockSignals(was2);
    // The blocked signals also kept PathComboBox from updating its tooltip, so it is set by hand.
    m_port1->setToolTip(m_port1->currentText());
    m_port2->setToolTip(m_port2->currentText());
}

void RunPage::updatePortLabels(const AppState& s)
{
    // The hand is named only while a session runs and has identified it; after a stop the labels
    // go back to the neutral text.
    const bool identified = s.running && s.handIdentified;
    auto side = [](bool left) { return left ? QStringLiteral("左手端口") : QStringLiteral("右手端口"); };
    if (s.handTopology == kTopologyTwoGloves) {
        m_port1Label->setText(identified ? side(s.port1IsLeft) : QStringLiteral("端口 1"));
        m_port2Label->setText(identified ? side(s.port2IsLeft) : QStringLiteral("端口 2"));
        m_port2Label->show();
        m_port2->show();
    } else {
        m_port1Label->setText(identified ? side(s.port1IsLeft) : QStringLiteral("端口"));
        m_port2Label->hide();
        m_port2->hide();
    }
}

void RunPage::applyState(const AppState& s)
{
    m_applyingState = true;
    m_running = s.running;
    selectData(m_topology, s.handTopology);
    updatePortLabels(s);
    // An empty port leaves the combo as it is. The boxes are not editable, so a port missing from
    // the list is not selected either until setPorts has added it.
    if (!s.port1.isEmpty() && m_port1->currentText() != s.port1)
        m_port1->setCurrentText(s.port1);
    if (!s.port2.isEmpty() && m_port2->currentText() != s.port2)
        m_port2->setCurrentText(s.port2);
    selectData(m_baud, s.baudRate);
    // Topology, ports, baud rate and refresh are locked during a session and while a playback is
    // open; the start button follows its own rule.
    const bool editable = !s.running && !s.playbackOpen;
    for (QWidget* w : {static_cast<QWidget*>(m_topology), static_cast<QWidget*>(m_port1),
                       static_cast<QWidget*>(m_port2), static_cast<QWidget*>(m_baud), static_cast<QWidget*>(m_refresh)})
        w->setEnabled(editable);
    updateStartButton();
    m_userRow->applyState(s, editable);
    m_configTab->applyState(s);
    m_applyingState = false;
}

void RunPage::appendLog(const QString& line)
{
    // The login status row shows these outcomes instead.
    if (line.contains(QStringLiteral("已登录用户")) || line.contains(QStringLiteral("已退出登录")) ||
        line.contains(QStringLiteral("请先登录")) || line.contains(QStringLiteral("登录失败")) ||
        line.startsWith(QStringLiteral("已登录：")))
        return;
    m_log->appendPlainText(line);
    // Needed besides the rangeChanged handler: once the line limit is reached, a new line can
    // replace an old one without changing the range.
    if (m_logFollows)
        pinLogToEnd();
}

void RunPage::pinLogToEnd()
{
    QScrollBar* bar = m_log->verticalScrollBar();
    // Keeps the valueChanged handler from taking this move for the user's scrolling.
    m_pinningLog = true;
    bar->setValue(bar->maximum());
    m_pinningLog = false;
}

} // namespace orv
