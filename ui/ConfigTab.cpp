/*
 * Builds a form of view, capsule, attitude and solver controls and ties it to an AppController in
 * both directions. A user's change runs a Qt handler that calls the matching controller setter,
 * while applyState moves the widgets to the values of an AppState. Both paths fire the same widget
 * signals, so m_applying tells them apart: while it is true, labels and enabled states still
 * follow but nothing is sent to the controller. Attitude follow and forearm wrist rotation switch
 * each other off inside their handlers. With a null controller the widgets still respond and no
 * setter is called.
 */
#include "ConfigTab.h"

#include "AppController.h"
#include "AppState.h"
#include "orvelle_magsensor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace orv {

namespace {

// Selects the entry whose user data equals data. findData gives -1 for an unknown key, and the
// combo then keeps its current entry; passing -1 on to setCurrentIndex would blank it.
void selectData(QComboBox* combo, const QString& data)
{
    const int idx = combo->findData(data);
    if (idx >= 0 && idx != combo->currentIndex())
        combo->setCurrentIndex(idx);
}

void setChecked(QCheckBox* box, bool on)
{
    if (box->isChecked() != on)
        box->setChecked(on);
}

// The range is set before the value because a slider clamps its value to its range, so the start
// at 0 holds only if lo..hi contains 0. The parent owns the slider.
QSlider* makeSlider(int lo, int hi, QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(lo, hi);
    s->setValue(0);
    s->setSingleStep(1);
    s->setPageStep(5);
    return s;
}

// Reserves a width and aligns right, so the slider in the same row is disturbed less as the text
// goes from "0%" to "-30%".
QLabel* makeValueLabel(const QString& text, int minWidth, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setMinimumWidth(minWidth);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

} // namespace

// Widgets get their defaults first and are connected afterwards, so the defaults reach no setter.
// The handlers capture the controller as a raw pointer, which has to stay valid while the controls
// can still fire. The connections use the tab as context or receiver and end with it.
ConfigTab::ConfigTab(AppController* controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(14, 10, 14, 14);
    page->setSpacing(14);

    auto* display = new QGroupBox(QStringLiteral("展示模式"), this);
    auto* dg = new QGridLayout(display);
    dg->setColumnStretch(1, 1);
    m_handStyle = new QComboBox(display);
    // The second argument is the key kept as user data. The handler sends it to the controller and
    // applyState looks it up again, so the visible text may change freely but the key has to stay
    // equal to the one used in AppState.
    m_handStyle->addItem(QStringLiteral("点线手"), QStringLiteral("debug"));
    m_handStyle->addItem(QStringLiteral("骨骼手"), QStringLiteral("bone"));
    m_handStyle->addItem(QStringLiteral("模型手"), QStringLiteral("mesh"));
    m_handStyle->addItem(QStringLiteral("胶囊手"), QStringLiteral("capsule"));
    m_bodyStyleLabel = new QLabel(QStringLiteral("全身模型页面"), display);
    m_bodyStyle = new QComboBox(display);
    m_bodyStyle->addItem(QStringLiteral("点线人"), QStringLiteral("debug"));
    m_bodyStyle->addItem(QStringLiteral("模型人"), QStringLiteral("mesh"));
    m_light = new QComboBox(display);
    m_light->addItem(QStringLiteral("质感"), QStringLiteral("lit"));
    m_light->addItem(QStringLiteral("简单"), QStringLiteral("flat"));
    m_trajectory = new QCheckBox(QStringLiteral("展示轨迹"), display);
    // Stays hidden until applyState sees the page key "raw".
    m_trajectory->hide();
    dg->addWidget(new QLabel(QStringLiteral("手模型页面"), display), 0, 0);
    dg->addWidget(m_handStyle, 0, 1);
    dg->addWidget(m_bodyStyleLabel, 1, 0);
    dg->addWidget(m_bodyStyle, 1, 1);
    dg->addWidget(new QLabel(QStringLiteral("光照"), display), 2, 0);
    dg->addWidget(m_light, 2, 1);
    dg->addWidget(m_trajectory, 3, 0, 1, 2);
    page->addWidget(display);

    auto* capsule = new QGroupBox(QStringLiteral("胶囊手粗细调节"), this);
    auto* cg = new QGridLayout(capsule);
    cg->setColumnStretch(1, 1);
    const char* fingers[5] = {"拇指", "食指", "中指", "无名指", "小指"};
    for (int f = 0; f < 5; ++f) {
        m_capsule[f] = makeSlider(-30, 30, capsule);
        m_capsuleLabel[f] = makeValueLabel(QStringLiteral("0%"), 42, capsule);
        cg->addWidget(new QLabel(QString::fromUtf8(fingers[f]), capsule), f, 0);
        cg->addWidget(m_capsule[f], f, 1);
        cg->addWidget(m_capsuleLabel[f], f, 2);
    }
    page->addWidget(capsule);

    auto* follow = new QGroupBox(QStringLiteral("姿态跟随"), this);
    auto* fg = new QGridLayout(follow);
    fg->setColumnStretch(1, 1);
    m_ahrsFollow = new QCheckBox(QStringLiteral("AHRS 姿态跟随"), follow);
    m_zero = new QPushButton(QStringLiteral("姿态归零"), follow);
    // Matches the unchecked follow box. Its toggled handler does not run for the initial state, so
    // the button and the offset sliders are disabled by hand.
    m_zero->setEnabled(false);
    fg->addWidget(m_ahrsFollow, 0, 0, 1, 2);
    fg->addWidget(m_zero, 0, 2);
    const char* axes[3] = {"横滚", "俯仰", "航向"};
    for (int a = 0; a < 3; ++a) {
        m_offset[a] = makeSlider(-180, 180, follow);
        m_offset[a]->setEnabled(false);
        m_offsetLabel[a] = makeValueLabel(QStringLiteral("0°"), 38, follow);
        fg->addWidget(new QLabel(QString::fromUtf8(axes[a]), follow), a + 1, 0);
        fg->addWidget(m_offset[a], a + 1, 1);
        fg->addWidget(m_offsetLabel[a], a + 1, 2);
    }
    page->addWidget(follow);

    auto* solver = new QGroupBox(QStringLiteral("解算配置"), this);
    auto* sv = new QVBoxLayout(solver);
    m_pinch = new QCheckBox(QStringLiteral("捏合优化"), solver);
    m_pinch->setChecked(true);
    m_magDisturb = new QCheckBox(QStringLiteral("抗磁干扰"), solver);
    m_magDisturb->setChecked(true);
    m_magDisturb->setToolTip(QStringLiteral("磁置信度变差时，该指降低跟踪、收向握拳。"));
    auto* sensRow = new QHBoxLayout;
    m_sensitivityLabel = new QLabel(QStringLiteral("磁干扰检测灵敏度"), solver);
    m_sensitivity = new QComboBox(solver);
    m_sensitivity->addItem(QStringLiteral("正常"));
    m_sensitivity->setItemData(0, QStringLiteral("正常模式"), Qt::ToolTipRole);
    m_sensitivity->addItem(QStringLiteral("较强"));
    m_sensitivity->setItemData(1, QStringLiteral("磁干扰检测更灵敏，但在高动态场景下偶尔会误检"), Qt::ToolTipRole);
    m_sensitivity->setCurrentIndex(0);
    // The combo's own tooltip is separate from the per-entry ones stored under Qt::ToolTipRole, so
    // it is copied here for entry 0 and in onSensitivityActivated after a choice.
    m_sensitivity->setToolTip(QStringLiteral("正常模式"));
    sensRow->addWidget(m_sensitivityLabel);
    sensRow->addWidget(m_sensitivity, 1);
    m_wristRotation = new QCheckBox(QStringLiteral("手腕旋转（小臂模块）"), solver);
    m_sourceAxes = new QCheckBox(QStringLiteral("显示磁源坐标轴"), solver);
    m_sourceAxes->setToolTip(QStringLiteral("只画在手模型页。这是线圈根坐标系在这只手模型里的位置和朝向。"));
    sv->addWidget(m_pinch);
    sv->addWidget(m_magDisturb);
    sv->addLayout(sensRow);
    sv->addWidget(m_wristRotation);
    sv->addWidget(m_sourceAxes);
    page->addWidget(solver);

    auto* advanced = new QPushButton(QStringLiteral("开发者配置"), this);
    page->addWidget(advanced);
    page->addStretch(1);

    AppController* c = m_controller;
    // The m_applying test stops a value that applyState has just written from being sent back as
    // if the user had picked it.
    connect(m_handStyle, &QComboBox::currentIndexChanged, this, [this, c] {
        if (!m_applying && c)
            c->setHandStyle(m_handStyle->currentData().toString());
    });
    connect(m_bodyStyle, &QComboBox::currentIndexChanged, this, [this, c] {
        if (!m_applying && c)
            c->setBodyHandStyle(m_bodyStyle->currentData().toString());
    });
    connect(m_light, &QComboBox::currentIndexChanged, this, [this, c] {
        if (!m_applying && c)
            c->setLight(m_light->currentData().toString());
    });
    connect(m_trajectory, &QCheckBox::toggled, this, [this, c](bool on) {
        if (!m_applying && c)
            c->setShowTrajectory(on);
    });
    for (int f = 0; f < 5; ++f) {
        // f is captured by value because the loop variable is gone when the signal fires. The
        // label changes before the mute test, so it also follows applyState. In "%1%" only %1 is a
        // placeholder, so -12 gives "-12%".
        connect(m_capsule[f], &QSlider::valueChanged, this, [this, c, f](int v) {
            m_capsuleLabel[f]->setText(QStringLiteral("%1%").arg(v));
            if (!m_applying && c)
                c->setCapsuleThickness(f, v);
        });
    }
    connect(m_pinch, &QCheckBox::toggled, this, [this, c](bool on) {
        if (!m_applying && c)
            c->setPinchEnabled(on);
    });
    // The sensitivity row is enabled or greyed even while muted, so it follows a state from
    // applyState just as it follows a click.
    connect(m_magDisturb, &QCheckBox::toggled, this, [this, c](bool on) {
        m_sensitivityLabel->setEnabled(on);
        m_sensitivity->setEnabled(on);
        if (!m_applying && c)
            c->setMagDisturbEnabled(on);
    });
    // activated fires only for a user's choice, including picking the current entry again. Moving
    // the index from code does not emit it.
    connect(m_sensitivity, &QComboBox::activated, this, [this](int i) {
        if (!m_applying)
            onSensitivityActivated(i);
    });
    // Clearing the follow box runs its handler at once, so the controller gets
    // setAhrsFollow(false) before setWristRotationFromForearm(true). That nested handler sees on
    // as false and does not come back here.
    connect(m_wristRotation, &QCheckBox::toggled, this, [this, c](bool on) {
        // The exclusion acts on unmuted changes only; applyState shows both flags as the state
        // gives them.
        if (m_applying)
            return;
        // Attitude follow and the forearm's wrist rotation exclude each other.
        if (on && m_ahrsFollow->isChecked())
            m_ahrsFollow->setChecked(false);
        if (c)
            c->setWristRotationFromForearm(on);
    });
    connect(m_sourceAxes, &QCheckBox::toggled, this, [this, c](bool on) {
        if (!m_applying && c)
            c->setShowMagSourceAxes(on);
    });
    connect(m_ahrsFollow, &QCheckBox::toggled, this, [this, c](bool on) {
        // Done before the mute test, so the button and sliders also follow a toggle made by
        // applyState.
        m_zero->setEnabled(on);
        for (QSlider* s : m_offset)
            s->setEnabled(on);
        if (m_applying)
            return;
        // The mirror of the wrist rotation handler: the other box goes off, and tells the
        // controller so, before follow is switched on.
        if (on && m_wristRotation->isChecked())
            m_wristRotation->setChecked(false);
        if (c)
            c->setAhrsFollow(on);
    });
    connect(m_zero, &QPushButton::clicked, this, [c] {
        if (c)
            c->zeroAhrs();
    });
    for (int a = 0; a < 3; ++a) {
        // The setter takes the three angles together, so moving one slider sends all of them: the
        // second one at 30 with the others at 0 sends (0, 30, 0).
        connect(m_offset[a], &QSlider::valueChanged, this, [this, c, a](int v) {
            m_offsetLabel[a]->setText(QStringLiteral("%1°").arg(v));
            if (!m_applying && c)
                c->setAhrsOffsets(m_offset[0]->value(), m_offset[1]->value(), m_offset[2]->value());
        });
    }
    // The callback is looked up at the click, so it can be assigned after construction; an empty
    // one is skipped.
    connect(advanced, &QPushButton::clicked, this, [this] {
        if (onAdvancedConfigRequested)
            onAdvancedConfigRequested();
    });
    if (c)
        connect(c, &AppController::bodyIkModeChanged, this, [this](bool active) { setBodyStyleVisible(active); });
    // Hidden by default, then shown if the mode is already active, because the signal reports
    // later changes and would miss a mode entered before this tab existed.
    setBodyStyleVisible(false);
    if (c && c->isBodyIkMode())
        setBodyStyleVisible(true);
}

void ConfigTab::setBodyStyleVisible(bool visible)
{
    m_bodyStyleLabel->setVisible(visible);
    m_bodyStyle->setVisible(visible);
}

void ConfigTab::onSensitivityActivated(int index)
{
    m_sensitivity->setToolTip(m_sensitivity->itemData(index, Qt::ToolTipRole).toString());
    if (!m_controller)
        return;
    // Starts from the controller's current options, so a field not assigned below keeps its value.
    MagInterfOptions o = m_controller->magInterfOptions();
    o.attitudeVsImu = true;
    o.staticResidual = true;
    o.persistentResidual = true;
    o.solveFailure = true;
    // Index 0 turns these two checks off and index 1 turns them on. The numbers follow the order
    // of the addItem calls, so reordering the entries would swap their meaning.
    o.positionJump = index == 1;
    o.attitudeVsVqf = index == 1;
    m_controller->setMagInterfOptions(o);
}

void ConfigTab::applyState(const AppState& s)
{
    // Covers every widget write below. Without it, moving the offsets from (0, 0, 0) to (10, 20,
    // 30) would send (10, 0, 0) after the first slider and feed half-updated values to the
    // controller.
    m_applying = true;
    selectData(m_handStyle, s.handStyle);
    selectData(m_bodyStyle, s.bodyHandStyle);
    selectData(m_light, s.light);
    setChecked(m_trajectory, s.showTrajectory);
    m_trajectory->setVisible(s.page == QStringLiteral("raw"));
    for (int f = 0; f < 5; ++f) {
        if (m_capsule[f]->value() != s.capsuleThicknessPct[f])
            m_capsule[f]->setValue(s.capsuleThicknessPct[f]);
        // The text is read back from the slider, not from the state, because the slider clamps: a
        // state of 40 shows as "30%". Writing it here also covers an unchanged value, for which no
        // signal fires.
        m_capsuleLabel[f]->setText(QStringLiteral("%1%").arg(m_capsule[f]->value()));
    }
    setChecked(m_pinch, s.pinchEnabled);
    setChecked(m_magDisturb, s.magDisturbEnabled);
    setChecked(m_wristRotation, s.wristRotationFromForearm);
    setChecked(m_sourceAxes, s.showMagSourceAxes);
    setChecked(m_ahrsFollow, s.ahrsFollow);
    const int offsets[3] = {s.ahrsRollOffsetDeg, s.ahrsPitchOffsetDeg, s.ahrsYawOffsetDeg};
    for (int a = 0; a < 3; ++a) {
        if (m_offset[a]->value() != offsets[a])
            m_offset[a]->setValue(offsets[a]);
        // Set directly because the follow box emits toggled only when its value changes.
        m_offset[a]->setEnabled(s.ahrsFollow);
        m_offsetLabel[a]->setText(QStringLiteral("%1°").arg(m_offset[a]->value()));
    }
    m_zero->setEnabled(s.ahrsFollow);
    // Has to be reached on every path: a return added above would leave the setters muted.
    m_applying = false;
}

} // namespace orv
