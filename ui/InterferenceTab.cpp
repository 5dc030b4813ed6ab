/*
 * Turns seven check boxes into one option set for the controller and shows the newest frame of
 * each hand in a twelve-row table. A toggle runs applyChecks(), which collects all boxes and sends
 * the whole set; syncChecks() goes the other way with signals blocked. onStatusFrame() stores a
 * copy per hand and redraws only if the tab is visible, and showEvent() catches up from those
 * copies.
 */
#include "InterferenceTab.h"

#include "DevTableItems.h"
#include "InterferenceConfidence.h"
#include "orvelle_magsensor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace orv {

namespace {

struct OptionRow {
    const char* label;
    const char* tooltip;
};

// In the byte order of MagInterfOptions.
constexpr OptionRow kOptionRows[InterferenceTab::kOptionCount] = {
    {"姿态IMU", "磁姿态变化和 IMU 不一致。关掉后这项不参与判断。"},
    {"静止残差", "静止时磁解残差偏高。关掉后这项不参与判断。"},
    {"持续残差", "磁解残差持续偏高。关掉后这项不参与判断。"},
    {"位置跳变", "运动中磁位置跳变。关掉后这项不参与判断。"},
    {"磁解失败", "磁解连续失败。关掉后这项不参与判断。"},
    {"姿态VQF", "磁姿态和 VQF 姿态差过大。关掉后这项不参与判断。"},
    {"电机毛刺", "线圈电压有电机毛刺。关掉后这项不参与判断。"},
};

// The same index k picks the label above and the member here, so both tables must keep the same
// order: k = 3 is "位置跳变" and positionJump. A new option needs an entry in both and a higher
// kOptionCount.
constexpr bool MagInterfOptions::* kOptionMembers[InterferenceTab::kOptionCount] = {
    &MagInterfOptions::attitudeVsImu,  &MagInterfOptions::staticResidual, &MagInterfOptions::persistentResidual,
    &MagInterfOptions::positionJump,   &MagInterfOptions::solveFailure,   &MagInterfOptions::attitudeVsVqf,
    &MagInterfOptions::motorGlitch,
};

const char* const kSensorNames[6] = {"拇指", "食指", "中指", "无名指", "小指", "小臂"};
const QString kNone = QStringLiteral("---");

} // namespace

// k is not checked and must lie in 0..6. Returning a reference lets applyChecks() write through
// it.
bool& InterferenceTab::optionByte(MagInterfOptions& options, int k)
{
    return options.*kOptionMembers[k];
}

bool InterferenceTab::optionByte(const MagInterfOptions& options, int k)
{
    return options.*kOptionMembers[k];
}

InterferenceTab::InterferenceTab(AppController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const MagInterfOptions initial = m_controller ? m_controller->magInterfOptions() : MagInterfOptions{};
    for (int k = 0; k < kOptionCount; ++k) {
        m_checks[k] = new QCheckBox(QString::fromUtf8(kOptionRows[k].label), this);
        m_checks[k]->setToolTip(QString::fromUtf8(kOptionRows[k].tooltip));
        // Set before toggled is connected, so filling the boxes does not send a set to the
        // controller.
        m_checks[k]->setChecked(m_controller ? optionByte(initial, k) : k < 6);
        connect(m_checks[k], &QCheckBox::toggled, this, [this] { applyChecks(); });
        row->addWidget(m_checks[k]);
    }
    row->addStretch(1);
    v->addLayout(row);

    m_table = new QTableWidget(this);
    setUpDevTable(m_table, {QStringLiteral("手"), QStringLiteral("手指"), QStringLiteral("状态"),
                            QStringLiteral("置信度")},
                  12);
    // Rows 0..5 are the left hand, 6..11 the right. Row 8 is the right middle finger, as 8 % 6 =
    // 2; refreshTable() relies on the same layout.
    for (int r = 0; r < 12; ++r) {
        m_table->setItem(r, 0, makeStatusItem(r < 6 ? QStringLiteral("左手") : QStringLiteral("右手")));
        m_table->setItem(r, 1, makeStatusItem(QString::fromUtf8(kSensorNames[r % 6])));
        m_table->setItem(r, 2, makeStatusItem(kNone));
        m_table->setItem(r, 3, makeStatusItem(kNone));
    }
    v->addWidget(m_table, 1);
}

void InterferenceTab::applyChecks()
{
    if (!m_controller)
        return;
    MagInterfOptions o;
    // Every member is written, so the defaults of MagInterfOptions play no part; a missing box
    // counts as off.
    for (int k = 0; k < kOptionCount; ++k)
        optionByte(o, k) = m_checks[k] && m_checks[k]->isChecked();
    m_controller->setMagInterfOptions(o);
}

void InterferenceTab::syncChecks()
{
    if (!m_controller)
        return;
    const MagInterfOptions o = m_controller->magInterfOptions();
    for (int k = 0; k < kOptionCount; ++k) {
        if (!m_checks[k])
            continue;
        // Without blocking, the first changed box would run applyChecks() and send its new value
        // together with the old states of the boxes not yet updated, overwriting the controller's
        // set.
        const bool was = m_checks[k]->blockSignals(true);
        m_checks[k]->setChecked(optionByte(o, k));
        m_checks[k]->blockSignals(was);
    }
}

void InterferenceTab::onStatusFrame(const HandFrameSnapshot& snap)
{
    // Any hand value other than 0 lands in the right hand's slot, which keeps the index within the
    // two entries.
    const int slot = snap.hand == 0 ? 0 : 1;
    m_lastFrames[slot] = snap;
    m_frameSeen[slot] = true;
    if (isVisible())
        refreshTable();
}

void InterferenceTab::refreshTable()
{
    if (!m_table)
        return;
    for (int slot = 0; slot < 2; ++slot) {
        // A hand without a frame so far keeps the "---" cells from the constructor.
        if (!m_frameSeen[slot])
            continue;
        const HandFrameSnapshot& s = m_lastFrames[slot];
        for (int i = 0; i < 6; ++i) {
            const int r = 6 * slot + i;
            if (s.sensorValid[i]) {
                const bool disturbed = s.magDisturbed[i] != 0;
                setStatusCell(m_table, r, 2, disturbed ? QStringLiteral("干扰") : QStringLiteral("正常"),
                              disturbed ? kDevRed : kDevBlue);
                // The verdict and the confidence are shown independently. A confidence of 0.873
                // reads "87%"; a non-finite one must be caught here, because confidencePercent()
                // would turn it into a plausible 0.
                const float conf = s.magConfidence[i];
                setStatusCell(m_table, r, 3,
                              std::isfinite(conf) ? QStringLiteral("%1%").arg(confidencePercent(conf)) : kNone);
            } else {
                setStatusCell(m_table, r, 2, QStringLiteral("无数据"));
                setStatusCell(m_table, r, 3, kNone);
            }
        }
    }
}

void InterferenceTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshTable();
}

} // namespace orv
