/*
 * Edits one hand's finger segment lengths and heading trim through an AppController. updateFor
 * decides between a hint and the editor, and load fills the editor when it appears. From then on
 * each spin box change goes through commit into the controller's edited lengths, and applyLengths
 * asks the controller to save and apply them. m_filling marks values written by load, so they are
 * not taken for user edits.
 */
#include "FingerLengthPanel.h"

#include "AppController.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {
// 0 is the left hand; any other value is named as the right.
QString handName(int hand) { return hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手"); }
}

FingerLengthPanel::FingerLengthPanel(AppController* controller, int hand, QWidget* parent)
    : QWidget(parent), m_ctl(controller), m_hand(hand)
{
    // A vertical Maximum policy stops the panel from growing past its size hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    auto* title = new QLabel(handName(hand), this);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_hint = new QLabel(QStringLiteral("请先开流"), this);
    m_hint->setStyleSheet(QStringLiteral("color: #868d94;"));
    m_hint->setMinimumHeight(22);
    m_content = new QWidget(this);
    outer->addWidget(title);
    outer->addWidget(m_hint);
    outer->addWidget(m_content);

    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(3);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    heading->addWidget(new QLabel(QStringLiteral("手指朝向"), m_content));
    m_headingSlider = new QSlider(Qt::Horizontal, m_content);
    m_headingSlider->setRange(-15, 15);
    m_headingSlider->setValue(0);
    m_headingSlider->setSingleStep(1);
    m_headingSlider->setPageStep(5);
    heading->addWidget(m_headingSlider, 1);
    m_headingLabel = new QLabel(QStringLiteral("0°"), m_content);
    m_headingLabel->setMinimumWidth(38);
    m_headingLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading->addWidget(m_headingLabel);
    content->addLayout(heading);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QString(), m_content), 0, 0);
    const QString heads[3] = {QStringLiteral("近"), QStringLiteral("中"), QStringLiteral("远")};
    for (int k = 0; k < 3; ++k)
        grid->addWidget(new QLabel(heads[k], m_content), 0, k + 1, Qt::AlignCenter);
    for (int f = 0; f < kCalibFingerCount; ++f) {
        grid->addWidget(new QLabel(calibFingerName(f), m_content), f + 1, 0);
        for (int k = 0; k < kCalibSegmentCount; ++k) {
            auto* spin = new QDoubleSpinBox(m_content);
            spin->setDecimals(1);
            spin->setSingleStep(0.5);
            // A provisional range that load replaces for each box. It moves the value from 0 to 1,
            // which triggers nothing because the signal is connected further down.
            spin->setRange(1, 200);
            spin->setMaximumWidth(64);
            spin->setAlignment(Qt::AlignRight);
            grid->addWidget(spin, f + 1, k + 1);
            // Row-major index with three segments per finger: finger 2, segment 1 is slot 7. load
            // and commit use the same formula.
            m_lengthSpins[3 * f + k] = spin;
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this] {
                if (!m_filling)
                    commit();
            });
        }
    }
    content->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("恢复"), m_content);
    m_apply = new QPushButton(QStringLiteral("应用"), m_content);
    for (QPushButton* b : {m_restore, m_apply}) {
        b->setMinimumHeight(30);
        buttons->addWidget(b, 1);
    }
    content->addLayout(buttons);
    m_content->hide();

    connect(m_headingSlider, &QSlider::valueChanged, this, &FingerLengthPanel::onHeading);
    connect(m_restore, &QPushButton::clicked, this, &FingerLengthPanel::restoreDefaults);
    connect(m_apply, &QPushButton::clicked, this, &FingerLengthPanel::applyLengths);
}

// isHidden tells whether the widget itself was hidden, while isVisible would also be false
// whenever a parent is not shown.
bool FingerLengthPanel::editorVisible() const { return !m_content->isHidden(); }
QString FingerLengthPanel::hintText() const { return m_hint->isHidden() ? QString() : m_hint->text(); }

void FingerLengthPanel::updateFor(const AppState& state)
{
    if (!m_ctl)
        return;
    // One glove narrows the choice only once its hand is known. If it is identified as hand 0, the
    // panel for hand 1 shows the not-connected hint; with two gloves or an unidentified one, both
    // panels stay active.
    const bool oneGlove = state.handTopology != kTopologyTwoGloves && state.handIdentified;
    const bool active = !oneGlove || state.hand == m_hand;
    // Filled only to learn whether a baseline exists; load fetches its own copy. The tests run in
    // order, so the hint names the first missing step.
    BoneLengths baseline;
    QString hint;
    if (m_ctl->currentUser().isEmpty())
        hint = QStringLiteral("请先登录");
    else if (!state.running)
        hint = QStringLiteral("请先开流");
    else if (!active)
        hint = QStringLiteral("未接入");
    else if (!m_ctl->baselineBoneLengths(m_hand, &baseline))
        hint = QStringLiteral("无骨长数据");
    if (!hint.isEmpty()) {
        m_hint->setText(hint);
        m_hint->show();
        m_content->hide();
        return;
    }
    m_hint->hide();
    // load runs only when the editor changes from hidden to shown. Loading on each state update
    // would overwrite the boxes while the user is typing.
    const bool wasHidden = m_content->isHidden();
    m_content->show();
    if (wasHidden)
        load();
    m_restore->setEnabled(true);
    m_apply->setEnabled(true);
}

void FingerLengthPanel::load()
{
    BoneLengths baseline;
    if (!m_ctl || !m_ctl->baselineBoneLengths(m_hand, &baseline))
        return;
    const BoneLengths edited = m_ctl->editedBoneLengths(m_hand);
    // Set before the first setRange, which can itself clamp a value and emit valueChanged.
    // Unmuted, that would commit a grid of half old, half new numbers.
    m_filling = true;
    for (int f = 0; f < kCalibFingerCount; ++f)
        for (int k = 0; k < kCalibSegmentCount; ++k) {
            const double b = baseline.mm[f][k], e = edited.mm[f][k];
            // The range runs from half the smaller length to twice the larger: edited 40 and
            // baseline 50 give 20 to 100. The floor of 1 and the extra 0.1 keep it valid for tiny
            // input, so two zeros give 1 to 1.1.
            const double low = std::max(0.5 * std::min(e, b), 1.0);
            const double high = std::max(2 * std::max(e, b), low + 0.1);
            QDoubleSpinBox* spin = m_lengthSpins[3 * f + k];
            spin->setRange(low, high);
            spin->setValue(std::clamp(e, low, high));
        }
    const int trim = int(std::lround(m_ctl->headingTrimDeg(m_hand)));
    // A trim beyond the slider's range is shown at its end, 20 as 15, and the muted handler leaves
    // the controller's own value alone.
    m_headingSlider->setValue(std::clamp(trim, m_headingSlider->minimum(), m_headingSlider->maximum()));
    // Needed when the slider already had this value, since no signal fires then.
    m_headingLabel->setText(QStringLiteral("%1°").arg(m_headingSlider->value()));
    m_filling = false;
}

void FingerLengthPanel::onHeading(int value)
{
    // The label follows each change; only the write to the controller is muted during load.
    m_headingLabel->setText(QStringLiteral("%1°").arg(value));
    if (!m_filling && m_ctl)
        m_ctl->setHeadingTrimDeg(m_hand, value);
}

// Sends the whole grid each time, since the setter takes one complete set of lengths for the hand.
void FingerLengthPanel::commit()
{
    if (!m_ctl)
        return;
    BoneLengths lengths;
    for (int f = 0; f < kCalibFingerCount; ++f)
        for (int k = 0; k < kCalibSegmentCount; ++k)
            lengths.mm[f][k] = m_lengthSpins[3 * f + k]->value();
    m_ctl->setEditedBoneLengths(m_hand, lengths);
}

void FingerLengthPanel::restoreDefaults()
{
    if (!m_ctl)
        return;
    QString error;
    if (m_ctl->restoreDefaultCalibration(m_hand, &error)) {
        // Reloads because the restored values also change the ranges. On failure the editor keeps
        // what it showed.
        load();
        emit logLine(QStringLiteral("%1已恢复为默认骨长和线圈参数").arg(handName(m_hand)));
    } else {
        QMessageBox::warning(this, QStringLiteral("手指长度"), error.isEmpty() ? QStringLiteral("恢复失败") : error);
    }
}

void FingerLengthPanel::applyLengths()
{
    if (!m_ctl)
        return;
    // Makes the controller hold exactly what is displayed. load may have rounded or clamped
    // without committing, so an edited 41.27 shown as 41.3 is applied as 41.3.
    commit();
    QString error;
    if (m_ctl->applyBoneLengths(m_hand, &error))
        emit logLine(QStringLiteral("%1骨长已保存并应用").arg(handName(m_hand)));
    else
        QMessageBox::warning(this, QStringLiteral("手指长度"), error.isEmpty() ? QStringLiteral("应用失败") : error);
}

} // namespace orv
