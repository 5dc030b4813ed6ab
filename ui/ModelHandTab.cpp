/*
 * Builds a settings tab whose controls each call one setter on the controller. Starting values are
 * put in before the signals are connected, so building the tab sends nothing back. Later changes
 * to the trackball state are pulled in by syncTrackballControls, and the raw dump button takes its
 * caption from the controller's dump directory and keeps no flag of its own. Without a controller
 * the controls appear but have no effect.
 */
#include "ModelHandTab.h"

#include "AppController.h"
#include "UiPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orv {

namespace {

const char* const kRawDumpTitle = "原始数据";

// Each pair is the visible text and the level name stored as item data. The setters receive the
// data, so the texts can change without touching the controller.
void addLevels(QComboBox* combo, std::initializer_list<std::pair<const char*, const char*>> items)
{
    for (const auto& [text, level] : items)
        combo->addItem(QString::fromUtf8(text), QString::fromLatin1(level));
}

// The item whose data is level, else the middle one.
int levelIndex(const QComboBox* combo, const QString& level)
{
    const int i = combo->findData(level);
    // findData gives -1 for an unknown level. Index 2 is "medium" in the five-step lists and
    // "very_strong" in the three-step one, so "weak" for the trajectory filter shows as its last
    // entry.
    return i >= 0 ? i : 2;
}

} // namespace

ModelHandTab::ModelHandTab(AppController* controller, std::function<UiPrompts&()> prompts, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_prompts(std::move(prompts))
{
    // A copy, taken once: the controls built below show the state at construction, and a default
    // state stands in when there is no controller.
    const AppState s = m_controller ? m_controller->state() : AppState{};
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(10);

    addCheck(QStringLiteral("抗磁增强"), m_controller ? s.enableZupt : true, &AppController::setEnableZupt);
    addCheck(QStringLiteral("纯磁模式"), s.enablePureMag, &AppController::setEnablePureMag);
    addCheck(QStringLiteral("追踪点位置显示（模型/真实线圈）"), false, &AppController::setShowRealCoilPosition);

    auto* trackballBox = new QGroupBox(QStringLiteral("轨迹球"), this);
    auto* tv = new QVBoxLayout(trackballBox);
    m_trackball = new QCheckBox(QStringLiteral("使用轨迹球"), trackballBox);
    tv->addWidget(m_trackball);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("轨迹滤波"), trackballBox));
    m_trajectoryFilter = new QComboBox(trackballBox);
    // The texts here are one step off from those in addFilterRow: the same word stands for
    // "strong" here and "medium" there. Compare levels by their data, not their text.
    addLevels(m_trajectoryFilter, {{"低", "medium"}, {"中", "strong"}, {"高", "very_strong"}});
    m_trajectoryFilter->setCurrentIndex(2);
    filterRow->addWidget(m_trajectoryFilter, 1);
    tv->addLayout(filterRow);
    m_layout->addWidget(trackballBox);
    // Replaces the preset index with the controller's value; without a controller the preset
    // remains.
    syncTrackballControls();
    connect(m_trackball, &QCheckBox::toggled, this, [this](bool on) {
        if (m_controller)
            m_controller->setRawStyle(on ? QStringLiteral("trackball") : QStringLiteral("sensor"));
    });
    // An emptied or deselected combo box reports -1, which has no item data to send.
    connect(m_trajectoryFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (m_controller && i >= 0)
            m_controller->setTrajectoryFilter(m_trajectoryFilter->itemData(i).toString());
    });

    // Starts unticked whatever the controller's state, matching the tooltip's promise that it is
    // off at each start.
    QCheckBox* timeSync = addCheck(QStringLiteral("发送手套对时指令（AT+PR 1Hz）"), false, &AppController::setTimeSyncEnabled);
    timeSync->setToolTip(QStringLiteral("勾上立刻向手套发对时，关掉立刻停。左右手共用。下次开软件默认不发。"));
    addCheck(QStringLiteral("显示处理总耗时"), s.showTotalTiming, &AppController::setShowTotalTiming);
    addCheck(QStringLiteral("显示分模块耗时"), s.showModuleTimings, &AppController::setShowModuleTimings);
    m_forearmFilter = addFilterRow(QStringLiteral("小臂磁姿态滤波"), s.forearmFilter, &AppController::setForearmFilter,
                                   QStringLiteral("只平滑 3D 手腕旋转用的小臂四元数，状态栏仍是库原值。"));
    m_bodyFilter = addFilterRow(QStringLiteral("全身显示滤波"), s.bodyFilter, &AppController::setBodyFilter,
                                QStringLiteral("只平滑 Pico 全身 3D 模型/点线骨架，UDP/录制仍是 IK 原值。"));

    auto* dumpBox = new QGroupBox(QStringLiteral("原始bin数据保存"), this);
    auto* dh = new QHBoxLayout(dumpBox);
    m_rawDump = new QPushButton(QStringLiteral("开始保存"), dumpBox);
    m_rawDump->setToolTip(QStringLiteral("把当前开流手套的串口原字节写成 bin，路径与 CSV/BVH 相同。"));
    // Measured from a string longer than either caption, plus 36 pixels for the edges, so the
    // button keeps its width when the text switches between start and stop.
    m_rawDump->setFixedWidth(QFontMetrics(m_rawDump->font()).horizontalAdvance(QStringLiteral("启动空间定位模式")) + 36);
    dh->addWidget(m_rawDump);
    dh->addStretch(1);
    m_layout->addWidget(dumpBox);
    m_layout->addStretch(1);
    connect(m_rawDump, &QPushButton::clicked, this, [this] { toggleRawDump(); });
    refreshRawDumpButton();
}

// The setter is a pointer to member, which lets one lambda serve every check box. Boxes are
// appended to the layout, so the order of calls is the order on screen.
QCheckBox* ModelHandTab::addCheck(const QString& text, bool checked, void (AppController::*setter)(bool))
{
    auto* box = new QCheckBox(text, this);
    // Must come before the connect, or a box that starts ticked would call its setter while the
    // tab is being built.
    box->setChecked(checked);
    connect(box, &QCheckBox::toggled, this, [this, setter](bool on) {
        if (m_controller)
            (m_controller->*setter)(on);
    });
    m_layout->addWidget(box);
    return box;
}

QComboBox* ModelHandTab::addFilterRow(const QString& label, const QString& current,
                                      void (AppController::*setter)(const QString&), const QString& tooltip)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, this));
    auto* combo = new QComboBox(this);
    addLevels(combo, {{"无", "none"}, {"弱", "weak"}, {"中", "medium"}, {"强", "strong"}, {"很强", "very_strong"}});
    // Set before the connect for the same reason as in addCheck: showing the current level must
    // not send it again.
    combo->setCurrentIndex(levelIndex(combo, current));
    combo->setToolTip(tooltip);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, setter](int i) {
        if (m_controller && i >= 0)
            (m_controller->*setter)(combo->itemData(i).toString());
    });
    row->addWidget(combo, 1);
    m_layout->addLayout(row);
    return combo;
}

// Pulls the two trackball controls from the controller's state. Both are blocked while they
// change, because their handlers would otherwise write the values back. The earlier block state is
// restored instead of simply cleared, so a caller that had already blocked them keeps its block.
void ModelHandTab::syncTrackballControls()
{
    if (!m_controller || !m_trackball || !m_trajectoryFilter)
        return;
    const AppState s = m_controller->state();
    const bool checkWas = m_trackball->blockSignals(true);
    const bool comboWas = m_trajectoryFilter->blockSignals(true);
    // Any style other than "trackball" clears the tick, not just "sensor".
    m_trackball->setChecked(s.rawStyle == QStringLiteral("trackball"));
    m_trajectoryFilter->setCurrentIndex(levelIndex(m_trajectoryFilter, s.trajectoryFilter));
    m_trackball->blockSignals(checkWas);
    m_trajectoryFilter->blockSignals(comboWas);
}

void ModelHandTab::toggleRawDump()
{
    if (!m_controller)
        return;
    // An empty directory is how the controller says that no dump is running, so this test decides
    // between start and stop.
    if (m_controller->rawDumpDirectory().isEmpty()) {
        QString dir;
        QString error;
        if (m_controller->startRawDump(&dir, &error)) {
            // Updated before the message, so the button already offers to stop while the prompt is
            // open. A failed start leaves the caption as it was.
            refreshRawDumpButton();
            m_prompts().information(window(), QString::fromUtf8(kRawDumpTitle), QStringLiteral("已开始写入:\n%1").arg(dir));
        } else {
            m_prompts().warning(window(), QString::fromUtf8(kRawDumpTitle),
                                error.isEmpty() ? QStringLiteral("启动失败") : error);
        }
        return;
    }
    m_controller->stopRawDump();
    refreshRawDumpButton();
}

void ModelHandTab::refreshRawDumpButton()
{
    if (!m_rawDump)
        return;
    // Asks the controller instead of trusting the last click, so a refused start cannot leave the
    // wrong caption.
    const bool running = m_controller && !m_controller->rawDumpDirectory().isEmpty();
    m_rawDump->setText(running ? QStringLiteral("停止保存") : QStringLiteral("开始保存"));
}

} // namespace orv
