/*
 * Builds the tracker page for two sources and keeps its tables, buttons and spin boxes in step
 * with the controller, which holds the state. User actions go out through the connections made in
 * connectActions; data comes back when a notification or showEvent calls the refresh functions,
 * which ask the controller again. Notifications are dropped while the tab is hidden, and showEvent
 * makes up for that by refreshing everything. The pages have to be built before connectActions
 * runs, because it uses the widget pointers they set. Without a controller the tab's own handlers
 * do nothing.
 */
#include "TrackerTab.h"

#include "AppController.h"
#include "BodyJointRow.h"
#include "DevTableItems.h"
#include "HandTrackerMatchBox.h"
#include "TrackerStatus.h"
#include "UiPrompts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

namespace {

const char* const kTrackerTitle = "Tracker";
const char* const kDumpTitle = "数据保存";

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

// prompts is called each time a message box is needed instead of being resolved here, so it has to
// stay callable for as long as the tab can be clicked.
TrackerTab::TrackerTab(AppController* controller, std::function<UiPrompts&()> prompts, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_prompts(std::move(prompts))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(8);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(QStringLiteral("Tracker 源"), this));
    m_sourceCombo = new QComboBox(this);
    // The enum value travels as item data, and the code looks sources up by that data, so the
    // order of the entries can change freely.
    m_sourceCombo->addItem(QStringLiteral("VIVE Tracker"), static_cast<int>(TrackerSource::Vive));
    m_sourceCombo->addItem(QStringLiteral("PICO Tracker"), static_cast<int>(TrackerSource::Pico));
    sourceRow->addWidget(m_sourceCombo, 1);
    v->addLayout(sourceRow);
    m_pages = new QStackedWidget(this);
    // The order matters here: refreshTrackerSourcePage selects page 0 for SteamVR and page 1 for
    // PICO by number.
    m_pages->addWidget(buildSteamVrPage());
    m_pages->addWidget(buildPicoPage());
    v->addWidget(m_pages, 1);
    // Connected before the first fill, so values set by fillFromController do reach the handlers
    // unless it suppresses them.
    connectActions();
    fillFromController();
}

QWidget* TrackerTab::buildSteamVrPage()
{
    auto* page = new QWidget(m_pages);
    auto* pv = new QVBoxLayout(page);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    auto* splitter = new QSplitter(Qt::Vertical, page);
    // Neither the tracker table nor the matching box can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    pv->addWidget(splitter, 1);

    auto* vive = new QGroupBox(QStringLiteral("VIVE Tracker (SteamVR / OpenVR)"), splitter);
    auto* vv = new QVBoxLayout(vive);
    vv->setSpacing(8);
    m_steamVrStatus = new QLabel(QStringLiteral("SteamVR: 未连接"), vive);
    m_steamVrStatus->setWordWrap(true);
    m_steamVrStatus->setTextFormat(Qt::PlainText);   // carries a library path and the runtime's error text
    vv->addWidget(m_steamVrStatus);
    m_steamVrTable = new QTableWidget(vive);
    // refreshSteamVrTable writes these columns by number, and column 1, the serial, is also what
    // identifies the selected tracker. Reordering the heads means changing both.
    setUpDevTable(m_steamVrTable, {QStringLiteral("设备号"), QStringLiteral("序列号"), QStringLiteral("状态"),
                                   QStringLiteral("位置(cm)"), QStringLiteral("姿态角(°)")});
    vv->addWidget(m_steamVrTable, 1);
    auto* originRow = new QHBoxLayout;
    m_origin = new QPushButton(QStringLiteral("原点位置选择"), vive);
    m_resetOrigin = new QPushButton(QStringLiteral("恢复初始化"), vive);
    originRow->addWidget(m_origin);
    originRow->addWidget(m_resetOrigin);
    originRow->addStretch(1);
    vv->addLayout(originRow);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const QString heads[4] = {QStringLiteral("手腕偏移(mm)"), QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(new QLabel(heads[c], vive), 0, c);
    for (int hand = 0; hand < 2; ++hand) {
        grid->addWidget(new QLabel(hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手"), vive), hand + 1, 0);
        for (int a = 0; a < 3; ++a) {
            auto* spin = new QDoubleSpinBox(vive);
            // The range and the single decimal also apply to values set from code: 12.34 from the
            // controller is shown as 12.3, and 600 as 500.0.
            spin->setRange(-500.0, 500.0);
            spin->setDecimals(1);
            spin->setSingleStep(1.0);
            spin->setValue(0.0);
            spin->setMaximumWidth(90);
            // First index 0 is the left hand and 1 the right, the second is the axis X, Y, Z. The
            // grid positions are one higher because row 0 and column 0 hold the captions.
            m_offsetSpins[hand][a] = spin;
            grid->addWidget(spin, hand + 1, a + 1);
        }
    }
    vv->addLayout(grid);
    auto* applyRow = new QHBoxLayout;
    m_apply = new QPushButton(QStringLiteral("应用"), vive);
    m_showMarkers = new QPushButton(QStringLiteral("点位显示"), vive);
    m_showMarkers->setCheckable(true);
    applyRow->addWidget(m_apply);
    applyRow->addWidget(m_showMarkers);
    applyRow->addStretch(1);
    vv->addLayout(applyRow);
    splitter->addWidget(vive);

    // Lives on the SteamVR page but is used by the whole tab: connectActions takes the two spatial
    // buttons from it, and several accessors forward to it without a null check.
    m_match = new HandTrackerMatchBox(m_controller, splitter);
    splitter->addWidget(m_match);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // The splitter has no final height while the tab is still being constructed, so the even split
    // is put off to the event loop. With the splitter as context object the call is dropped if it
    // is destroyed first. A height below 200 counts as 200, giving two sizes of 100 that Qt then
    // scales to the real space.
    QTimer::singleShot(0, splitter, [splitter] {
        const int h = std::max(splitter->height(), 200);
        splitter->setSizes({h / 2, h / 2});
    });
    return page;
}

QWidget* TrackerTab::buildPicoPage()
{
    auto* page = new QWidget(m_pages);
    auto* pv = new QVBoxLayout(page);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    auto* box = new QGroupBox(QStringLiteral("PICO Tracker (UDP 接收)"), page);
    auto* bv = new QVBoxLayout(box);
    bv->setSpacing(8);
    m_picoJointTable = new QTableWidget(box);
    // fillPicoJointTable fills these columns by number: three coordinates go into column 3 and
    // four quaternion components into column 4.
    setUpDevTable(m_picoJointTable, {QStringLiteral("joint_name"), QStringLiteral("序号/中文"), QStringLiteral("状态"),
                                     QStringLiteral("位置(m)"), QStringLiteral("姿态四元数(wxyz)")});
    bv->addWidget(m_picoJointTable, 1);
    auto* note = new QLabel(QStringLiteral("表格=windows_ik get_joint_position/orientation（米/wxyz）。PICO[30][10] "
                                           "原样→set_tracker_pose；手套已换系且为米→set_*_glove。开启空间定位后刷新。"),
                            box);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #9aa4b2;"));
    bv->addWidget(note);
    auto* row = new QHBoxLayout;
    m_bodyIkDump = new QPushButton(QStringLiteral("开始保存数据"), box);
    row->addWidget(m_bodyIkDump);
    row->addStretch(1);
    bv->addLayout(row);
    pv->addWidget(box, 1);
    return page;
}

void TrackerTab::connectActions()
{
    AppController* c = m_controller;
    // activated fires for a choice made by the user and not for setCurrentIndex, so the refresh
    // below cannot start a loop. It reads the source back from the controller, so combo and page
    // show the one actually in use.
    connect(m_sourceCombo, &QComboBox::activated, this, [this, c](int i) {
        if (!c)
            return;
        c->setTrackerSource(static_cast<TrackerSource>(m_sourceCombo->itemData(i).toInt()));
        refreshTrackerSourcePage();
    });
    connect(m_origin, &QPushButton::clicked, this, [this] { setOriginFromSelection(); });
    connect(m_resetOrigin, &QPushButton::clicked, this, [c] {
        if (c)
            c->resetTrackerOrigin();
    });
    for (int hand = 0; hand < 2; ++hand) {
        // valueChanged also fires when code sets a value; m_syncing is what keeps such changes
        // from being sent back.
        for (int a = 0; a < 3; ++a)
            connect(m_offsetSpins[hand][a], &QDoubleSpinBox::valueChanged, this, [this, hand] { onOffsetEdited(hand); });
    }
    connect(m_apply, &QPushButton::clicked, this, [this, c] {
        if (!c)
            return;
        // Sends what both rows show right before the commit, so the committed offsets match the
        // screen even for spin boxes that were never edited.
        for (int hand = 0; hand < 2; ++hand)
            c->setEditedWristOffsetMm(hand, m_offsetSpins[hand][0]->value(), m_offsetSpins[hand][1]->value(),
                                      m_offsetSpins[hand][2]->value());
        c->commitWristOffsets();
    });
    // toggled follows the checked state, including changes made by setChecked, which is why
    // fillFromController blocks signals around it.
    connect(m_showMarkers, &QPushButton::toggled, this, [c](bool on) {
        if (c)
            c->setShowTrackerMarkers(on);
    });
    // The buttons come from the matching box but are handled here, because a change of spatial
    // mode also has to refresh the save button of the other page.
    connect(m_match->startSpatialButton(), &QPushButton::clicked, this, [this] { setSpatial(true); });
    connect(m_match->exitSpatialButton(), &QPushButton::clicked, this, [this] { setSpatial(false); });
    connect(m_bodyIkDump, &QPushButton::clicked, this, [this] { toggleBodyIkDump(); });
}

void TrackerTab::fillFromController()
{
    if (m_controller) {
        // Without this flag every setValue would write a half-filled row to the controller: for
        // stored offsets 10, 20, 30 it would receive 10, 0, 0 and then 10, 20, 0 before the full
        // set.
        m_syncing = true;
        for (int hand = 0; hand < 2; ++hand) {
            double v[3] = {0, 0, 0};
            m_controller->editedWristOffsetMm(hand, v);
            for (int a = 0; a < 3; ++a)
                m_offsetSpins[hand][a]->setValue(v[a]);
        }
        m_syncing = false;
        // Keeps the stored marker setting from being sent back as if the user had clicked. The
        // earlier block state is restored instead of simply unblocking.
        const bool was = m_showMarkers->blockSignals(true);
        m_showMarkers->setChecked(m_controller->trackerStatus().showMarkers);
        m_showMarkers->blockSignals(was);
    }
    // Runs without a controller too, so that the status line and the tables get their placeholder
    // content.
    refreshAll();
}

void TrackerTab::onOffsetEdited(int hand)
{
    if (!m_controller || m_syncing)
        return;
    // The controller takes a hand's three axes together, so an edit of one spin box sends the
    // other two along. This changes the edited values; the commit waits for the apply button.
    m_controller->setEditedWristOffsetMm(hand, m_offsetSpins[hand][0]->value(), m_offsetSpins[hand][1]->value(),
                                         m_offsetSpins[hand][2]->value());
}

void TrackerTab::setSpatial(bool on)
{
    if (!m_controller)
        return;
    m_controller->setSpatialLocateEnabled(on);
    // The button states are read back instead of being derived from on, so they show what the
    // controller did with the request.
    refreshSpatialLocateButtons();
    refreshBodyIkDumpButton();
}

void TrackerTab::onTrackerUpdated()
{
    // Updates for a hidden tab are skipped, since showEvent reads everything again. The source
    // combo and its page are not touched on this path.
    if (!isVisible())
        return;
    refreshSteamVrTable();
    refreshPicoJointTable();
    refreshHandTrackerMatching();
    refreshBodyIkDumpButton();
}

void TrackerTab::onBodyJointsChanged()
{
    if (isVisible())
        refreshPicoJointTable();
}

void TrackerTab::onStateChanged()
{
    if (isVisible())
        refreshHandTrackerMatching();
}

// Has no visibility check, unlike the notification handlers: the constructor reaches it before the
// tab is ever shown.
void TrackerTab::refreshAll()
{
    refreshTrackerSourcePage();
    refreshSteamVrTable();
    refreshPicoJointTable();
    refreshHandTrackerMatching();
    refreshSpatialLocateButtons();
    refreshBodyIkDumpButton();
}

void TrackerTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshAll();
}

void TrackerTab::refreshTrackerSourcePage()
{
    if (!m_sourceCombo || !m_pages || !m_controller)
        return;
    const TrackerSource source = m_controller->trackerStatus().source;
    // findData gives -1 for a source that has no entry; the combo then keeps its choice, and the
    // page falls back to 0 below.
    const int i = m_sourceCombo->findData(static_cast<int>(source));
    if (i >= 0 && i != m_sourceCombo->currentIndex()) {
        const bool was = m_sourceCombo->blockSignals(true);
        m_sourceCombo->setCurrentIndex(i);
        m_sourceCombo->blockSignals(was);
    }
    m_pages->setCurrentIndex(source == TrackerSource::Pico ? 1 : 0);
}

void TrackerTab::refreshSteamVrTable()
{
    if (!m_steamVrTable || !m_steamVrStatus)
        return;
    // Has to be read before the cells are rewritten. Rows follow the order of the device list, so
    // the serial is the stable key: if tracker A in row 0 disappears, a selected B moves from row
    // 1 to row 0 and is selected there again.
    const QString remembered = selectedTrackerSerial();
    const bool ready = m_controller && m_controller->isOpenVrReady();
    // A local copy, so the list referenced below stays the same until the function ends.
    const TrackerStatus status = m_controller ? m_controller->trackerStatus() : TrackerStatus();
    const QList<TrackerDeviceState>& list = status.trackers;
    if (ready) {
        m_steamVrStatus->setText(QStringLiteral("SteamVR: 已连接 | Tracker %1 台 | Standing | %2%3")
                                     .arg(list.size())
                                     .arg(status.openVrLibraryPath,
                                          status.openVrOriginSet ? QStringLiteral(" | 已设原点") : QString()));
    } else {
        const QString error = status.openVrError;
        m_steamVrStatus->setText(error.isEmpty() ? QStringLiteral("SteamVR: 未连接 | 等待 SteamVR…")
                                                 : QStringLiteral("SteamVR: 未连接 | %1").arg(error));
    }
    m_steamVrTable->setRowCount(static_cast<int>(list.size()));
    for (int r = 0; r < list.size(); ++r) {
        const TrackerDeviceState& t = list[r];
        setStatusCell(m_steamVrTable, r, 0, QString::number(t.deviceIndex));
        setStatusCell(m_steamVrTable, r, 1, t.serial);
        setStatusCell(m_steamVrTable, r, 2, t.status, t.poseValid ? kDevBlue : kDevRed);
        if (t.poseValid) {
            // Millimetres become centimetres to match the column head: 1234.5 is shown as 123.45.
            setStatusCell(m_steamVrTable, r, 3,
                          QStringLiteral("%1, %2, %3").arg(fixed(t.xMm / 10.0, 2), fixed(t.yMm / 10.0, 2),
                                                           fixed(t.zMm / 10.0, 2)),
                          kDevBlue);
            setStatusCell(m_steamVrTable, r, 4,
                          QStringLiteral("%1, %2, %3").arg(fixed(t.pitchDeg, 1), fixed(t.yawDeg, 1), fixed(t.rollDeg, 1)),
                          kDevOrange);
        } else {
            // The cells are reused between updates, so the last good pose has to be overwritten or
            // it would still look current.
            setStatusCell(m_steamVrTable, r, 3, QStringLiteral("--"));
            setStatusCell(m_steamVrTable, r, 4, QStringLiteral("--"));
        }
    }
    if (remembered.isEmpty())
        return;
    for (int r = 0; r < m_steamVrTable->rowCount(); ++r) {
        const QTableWidgetItem* item = m_steamVrTable->item(r, 1);
        if (item && item->text() == remembered) {
            // Both the current row and the selection are checked, because either can be off after
            // rows moved. When both are right nothing is called, so regular updates do not disturb
            // the selection.
            if (m_steamVrTable->currentRow() != r || !m_steamVrTable->selectionModel()->isRowSelected(r, {}))
                m_steamVrTable->selectRow(r);
            return;
        }
    }
    // Cells are rewritten in place: a selection left on its row would now
    // point at another tracker (and the origin button would use that one).
    m_steamVrTable->clearSelection();
}

QString TrackerTab::selectedTrackerSerial() const
{
    if (!m_steamVrTable || !m_steamVrTable->selectionModel())
        return {};
    // selectedRows counts fully selected rows. An empty result string stands for no selection, and
    // both callers test for it.
    const QModelIndexList rows = m_steamVrTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    const QTableWidgetItem* item = m_steamVrTable->item(rows.first().row(), 1);
    return item ? item->text() : QString();
}

QLabel* TrackerTab::gloveStatusLabel(int hand) const
{
    return m_match->gloveStatusLabel(hand);
}

QComboBox* TrackerTab::trackerCombo(int hand) const
{
    return m_match->trackerCombo(hand);
}

void TrackerTab::refreshHandTrackerMatching()
{
    m_match->refresh();
}

void TrackerTab::refreshSpatialLocateButtons()
{
    m_match->refreshSpatialLocateButtons();
}

void TrackerTab::refreshPicoJointTable()
{
    if (!m_picoJointTable)
        return;
    const bool bodyMode = m_controller && m_controller->isBodyIkMode();
    // Without a controller, or outside body mode, the table receives an empty list or false and is
    // cleared.
    fillPicoJointTable(bodyMode, m_controller ? m_controller->bodyJointTable() : QList<BodyJointRow>());
}

void TrackerTab::fillPicoJointTable(bool bodyMode, const QList<BodyJointRow>& joints)
{
    // The mode wins over the data: outside body mode the table is emptied even when joints are
    // passed in.
    const int rows = bodyMode ? static_cast<int>(joints.size()) : 0;
    m_picoJointTable->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const BodyJointRow& j = joints[r];
        const float* p = j.position;
        const float* q = j.rotation;
        // Beyond 5 m from the origin no body joint can be: the solver lost it.
        const bool flying = double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2] > 25.0;
        setStatusCell(m_picoJointTable, r, 0, j.name);
        setStatusCell(m_picoJointTable, r, 1, QStringLiteral("%1 · %2").arg(j.jointIndex).arg(j.nameCn));
        setStatusCell(m_picoJointTable, r, 2, flying ? QStringLiteral("飞点") : QStringLiteral("有效"),
                      flying ? kDevRed : kDevBlue);
        // A flagged joint keeps its figures in the normal colours, so the runaway position can be
        // read; the state cell alone turns red.
        setStatusCell(m_picoJointTable, r, 3,
                      QStringLiteral("%1, %2, %3").arg(fixed(p[0], 4), fixed(p[1], 4), fixed(p[2], 4)), kDevBlue);
        setStatusCell(m_picoJointTable, r, 4,
                      QStringLiteral("%1, %2, %3, %4").arg(fixed(q[0], 4), fixed(q[1], 4), fixed(q[2], 4), fixed(q[3], 4)),
                      kDevOrange);
    }
}

void TrackerTab::refreshBodyIkDumpButton()
{
    if (!m_controller || !m_bodyIkDump)
        return;
    // The caption is derived from the controller each time, so it also follows when saving starts
    // or stops by some way other than this button.
    m_bodyIkDump->setText(m_controller->isBodyIkDumpActive() ? QStringLiteral("停止保存数据")
                                                             : QStringLiteral("开始保存数据"));
}

void TrackerTab::setOriginFromSelection()
{
    if (!m_controller)
        return;
    const QString serial = selectedTrackerSerial();
    if (serial.isEmpty()) {
        m_prompts().information(window(), QString::fromUtf8(kTrackerTitle), QStringLiteral("请先在表格中选中一台 Tracker。"));
        return;
    }
    // The serial is passed rather than a row or device number, because rows can shift between
    // updates. A false return means the origin was not set, and the user is told.
    if (!m_controller->setTrackerOrigin(serial))
        m_prompts().warning(window(), QString::fromUtf8(kTrackerTitle),
                            QStringLiteral("无法设定原点：设备未跟踪或位姿无效。"));
}

void TrackerTab::toggleBodyIkDump()
{
    if (!m_controller || !m_bodyIkDump)
        return;
    // The direction of the toggle comes from the controller and not from the caption, which may
    // lag behind until the next refresh.
    if (m_controller->isBodyIkDumpActive()) {
        m_controller->stopBodyIkDump();
        m_bodyIkDump->setText(QStringLiteral("开始保存数据"));
        return;
    }
    QString path;
    QString error;
    if (!m_controller->startBodyIkDump(&path, &error)) {
        // On failure the caption is left alone, so the button still offers to start. A general
        // text stands in when the controller gives no reason.
        m_prompts().warning(window(), QString::fromUtf8(kDumpTitle), error.isEmpty() ? QStringLiteral("启动失败") : error);
        return;
    }
    // Set before the message box, so the button already offers to stop if the box holds this
    // function until it is closed.
    m_bodyIkDump->setText(QStringLiteral("停止保存数据"));
    m_prompts().information(window(), QString::fromUtf8(kDumpTitle),
                            QStringLiteral("已开始写入（需已开启空间定位才会有帧）:\n%1\n\n解码: python3 "
                                           "tools/body_ik_dump_to_csv.py <bin>")
                                .arg(path));
}

} // namespace orv
