/*
 * Builds a small grid with one row per hand and keeps it in step with the controller. Choices go
 * out through the activated handler, which passes the chosen row's stored serial to the
 * controller. State comes back through refresh(), which reads the running hands, the tracked
 * serials and the current bindings, and rebuilds a list only when the serials changed.
 * refreshSpatialLocateButtons() separately enables whichever of the two mode buttons fits the
 * current state.
 */
#include "HandTrackerMatchBox.h"

#include "AppController.h"
#include "TrackerStatus.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

HandTrackerMatchBox::HandTrackerMatchBox(AppController* controller, QWidget* parent)
    : QGroupBox(QStringLiteral("手与设备匹配"), parent), m_controller(controller)
{
    auto* v = new QVBoxLayout(this);
    v->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->addWidget(new QLabel(QStringLiteral("手型"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("手套状态"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("加载 Tracker"), this), 0, 2);
    // Hand 0 is the left one in grid row 1, hand 1 the right one in row 2; row 0 holds the
    // headings.
    for (int hand = 0; hand < 2; ++hand) {
        grid->addWidget(new QLabel(hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手"), this), hand + 1, 0);
        m_gloveStatus[hand] = new QLabel(QStringLiteral("未连接"), this);
        grid->addWidget(m_gloveStatus[hand], hand + 1, 1);
        m_combos[hand] = new QComboBox(this);
        m_combos[hand]->setMinimumWidth(160);
        grid->addWidget(m_combos[hand], hand + 1, 2);
        // Every user choice counts, the current item too; the controller ignores an unchanged binding.
        connect(m_combos[hand], &QComboBox::activated, this, [this, hand](int i) {
            // The placeholder row stores an empty string, so picking it passes an empty serial for
            // that hand.
            if (m_controller && !m_syncing)
                m_controller->assignTrackerToHand(hand, m_combos[hand]->itemData(i).toString());
        });
    }
    grid->setColumnStretch(2, 1);
    v->addLayout(grid);
    v->addStretch(1);
    auto* row = new QHBoxLayout;
    m_startSpatial = new QPushButton(QStringLiteral("启动空间定位模式"), this);
    m_exitSpatial = new QPushButton(QStringLiteral("退出空间定位模式"), this);
    row->addWidget(m_startSpatial);
    row->addWidget(m_exitSpatial);
    row->addStretch(1);
    v->addLayout(row);
}

bool HandTrackerMatchBox::popupOpen() const
{
    for (const QComboBox* combo : m_combos) {
        if (combo && combo->view() && combo->view()->isVisible())
            return true;
    }
    return false;
}

void HandTrackerMatchBox::refresh()
{
    if (!m_controller)
        return;
    const bool open = popupOpen();
    QStringList serials;
    for (const TrackerDeviceState& t : m_controller->trackerStatus().trackers) {
        if (t.poseValid)
            serials << t.serial;
    }
    // The comparison includes the order, so the same serials in another order also rebuild the
    // lists.
    const bool changed = serials != m_knownSerials;
    m_syncing = true;
    for (int hand = 0; hand < 2; ++hand) {
        const bool running = m_controller->isHandRunning(hand);
        m_gloveStatus[hand]->setText(running ? QStringLiteral("连接") : QStringLiteral("未连接"));
        m_gloveStatus[hand]->setStyleSheet(running ? QStringLiteral("color: #5ec8ff;") : QStringLiteral("color: #e05050;"));
        QComboBox* combo = m_combos[hand];
        combo->setEnabled(running);
        // An open list of either hand holds back both combos' contents; the status text and the
        // enabled state above are still updated.
        if (open)
            continue;
        const QString bound = m_controller->trackerForHand(hand);
        // An empty combo too: the first list can equal the empty one it starts from.
        if (changed || combo->count() == 0) {
            combo->clear();
            combo->addItem(QStringLiteral("（未选择）"), QString());
            for (const QString& s : serials)
                combo->addItem(s, s);
        }
        // A bound tracker that is no longer tracked stays bound and shown.
        if (!bound.isEmpty() && combo->findData(bound) < 0)
            combo->addItem(bound + QStringLiteral(" (未跟踪)"), bound);
        // findData gives -1 for an unknown serial, which becomes row 0, the placeholder. With A
        // and B listed and B bound the result is 2.
        const int want = std::max(0, combo->findData(bound));
        if (combo->currentIndex() != want)
            combo->setCurrentIndex(want);
    }
    m_syncing = false;
    // Serials seen while a list was open must not be recorded: if B joins A meanwhile, the first
    // refresh after closing still finds a difference and rebuilds.
    if (!open)
        m_knownSerials = serials;
}

void HandTrackerMatchBox::refreshSpatialLocateButtons()
{
    // Without a controller the mode counts as off, so start is enabled and exit is not.
    const bool on = m_controller && m_controller->trackerStatus().spatialLocate;
    m_startSpatial->setEnabled(!on);
    m_exitSpatial->setEnabled(on);
}

} // namespace orv
