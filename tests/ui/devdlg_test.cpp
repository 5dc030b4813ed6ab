// The developer configuration dialog over a real controller, offscreen, with
// temporary settings and scripted prompts: the interference switches and
// table, the tracker tab against the OpenVR test double linked into a
// temporary Steam folder under $HOME, the model-hand tab's refusals and the
// password gate that opens the dialog.
#include "AdvancedConfigDialog.h"
#include "AppController.h"
#include "DevTableItems.h"
#include "DeveloperPassword.h"
#include "InterferenceTab.h"
#include "ModelHandTab.h"
#include "OpenVrDoubleControl.h"
#include "orvelle_magsensor.h"
#include "StatusGrid.h"
#include "TrackerPoseService.h"
#include "TrackerTab.h"
#include "Wait.h"
#include "WindowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstring>

namespace orv::uitest {
namespace {

using testsupport::waitUntil;
using openvrdouble::Device;
using openvrdouble::Scenario;

QString cellText(const QTableWidget* t, int row, int col)
{
    const QTableWidgetItem* item = t->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

// An invalid QColor stands for "no colour of its own", whether the item is missing or has no
// foreground brush. The tests compare with QColor() to check for that.
QColor cellColor(const QTableWidget* t, int row, int col)
{
    const QTableWidgetItem* item = t->item(row, col);
    return item && item->foreground().style() != Qt::NoBrush ? item->foreground().color() : QColor();
}

// Views the options as raw memory, which works only while the struct is one byte per switch
// without padding. QByteArray compares lengths too, so a struct that grew would fail against the
// seven expected bytes.
QByteArray optionBytes(const MagInterfOptions& o)
{
    return QByteArray(reinterpret_cast<const char*>(&o), sizeof o);
}

// A controller and the dialog, as the main window makes them.
struct DialogRig {
    explicit DialogRig(const QString& name)
    {
        // Has to come before the controller is made, or it could start from settings an earlier
        // test left behind.
        testsupport::IsolatedFolders::forProcess().useFreshSettings(name);
        controller = std::make_unique<AppController>();
        controller->initialize(nullptr);
        dialog = std::make_unique<AdvancedConfigDialog>(controller.get());
        // Messages go to the scripted prompts, which record them, so no modal box waits for a
        // click that never comes.
        dialog->setPrompts(&prompts);
    }
    // The dialog holds a plain pointer to the controller and therefore goes first.
    ~DialogRig()
    {
        dialog.reset();
        controller.reset();
    }
    // Looks for a whole recorded entry in the form kind|title|text, for example
    // "warning|Tracker|…". A part of the text does not match.
    bool shown(const QString& line) const { return prompts.shown.contains(line); }
    // Index 0 is the model hand, 1 the trackers and 2 the interference switches. The dialog must
    // really be visible, because the tables are not refreshed while their tab is hidden.
    void showTab(int index)
    {
        dialog->tabs()->setCurrentIndex(index);
        dialog->show();
        QCoreApplication::processEvents();
    }

    // Declared first so that it is destroyed last: the dialog keeps a pointer to it.
    ScriptedPrompts prompts;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<AdvancedConfigDialog> dialog;
};

TEST(InterferenceTab, eachToggleSendsAllSevenSwitches_allClearedIsSevenZeroBytes)
{
    DialogRig rig(QStringLiteral("interf_toggle"));
    InterferenceTab* tab = rig.dialog->interferenceTab();
    AppController& c = *rig.controller;
    // The boxes start as the controller's set: first three and the fifth.
    for (int k = 0; k < InterferenceTab::kOptionCount; ++k)
        EXPECT_EQ(tab->check(k)->isChecked(), k < 3 || k == 4) << k;
    QSignalSpy sent(&c, &AppController::magInterfOptionsChanged);
    // Each step toggles one box; after it the controller holds exactly the boxes' bytes.
    const int order[] = {3, 0, 6, 1, 2, 4, 6, 3};
    for (int k : order) {
        tab->check(k)->click();
        // The expected bytes are rebuilt from all the boxes after each click, box i at byte i.
        // This catches a switch wired to the wrong field as well as a toggle that sends only its
        // own change.
        QByteArray boxes(InterferenceTab::kOptionCount, '\0');
        for (int i = 0; i < InterferenceTab::kOptionCount; ++i)
            boxes[i] = tab->check(i)->isChecked() ? 1 : 0;
        EXPECT_EQ(optionBytes(c.magInterfOptions()), boxes) << "after box " << k;
    }
    EXPECT_EQ(sent.count(), 8);   // one whole set per toggle
    for (int k = 0; k < InterferenceTab::kOptionCount; ++k)
        EXPECT_FALSE(tab->check(k)->isChecked()) << k;
    EXPECT_EQ(optionBytes(c.magInterfOptions()), QByteArray(7, '\0'));
}

TEST(InterferenceTab, changeElsewhere_updatesTheBoxesWithoutSendingBack)
{
    DialogRig rig(QStringLiteral("interf_sync"));
    rig.showTab(2);
    AppController& c = *rig.controller;
    QSignalSpy sent(&c, &AppController::magInterfOptionsChanged);
    MagInterfOptions o;
    o.attitudeVsImu = false;
    o.positionJump = true;
    o.motorGlitch = true;
    // Updating the boxes from code makes Qt emit toggled() just as a user's change does, so the
    // tab has to keep that from becoming another set.
    c.setMagInterfOptions(o);   // as the run page does
    EXPECT_EQ(sent.count(), 1);   // an echo would have been a second set
    for (int k = 0; k < InterferenceTab::kOptionCount; ++k)
        EXPECT_EQ(rig.dialog->interferenceTab()->check(k)->isChecked(), InterferenceTab::optionByte(o, k)) << k;
    EXPECT_EQ(optionBytes(c.magInterfOptions()), optionBytes(o));
}

TEST(InterferenceTab, frameTable_roundingHandSlotsAndInvalidPose_sameAsStatusPanel)
{
    DialogRig rig(QStringLiteral("interf_table"));
    rig.showTab(2);
    QTableWidget* t = rig.dialog->interferenceTab()->table();
    // The left hand fills rows 0 to 5 and the right hand rows 6 to 11. Hand 0 is the left; 1 and
    // the odd value 7 both land on row 6. The last case writes over rows that held "25%" in blue,
    // so it also checks that an invalid pose clears the old percentage and colour, and that it
    // takes precedence over the disturbed flag.
    struct Case {
        const char* name;
        int hand;
        float confidence;
        bool valid;
        bool disturbed;
        int row;
        const char* status;
        const char* percent;
        QColor color;
    } cases[] = {
        {"0.994 rounds down", 0, 0.994f, true, false, 0, "正常", "99%", kDevBlue},
        {"0.995 rounds up", 0, 0.995f, true, true, 0, "干扰", "100%", kDevRed},
        {"right hand", 1, 0.5f, true, false, 6, "正常", "50%", kDevBlue},
        {"any other hand value is the right slot", 7, 0.25f, true, false, 6, "正常", "25%", kDevBlue},
        {"invalid pose though disturbed", 1, 0.9f, false, true, 6, "无数据", "---", QColor()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HandFrameSnapshot s;
        s.hand = k.hand;
        // All six sensors get the same values, so one expectation holds for each row of the hand.
        for (int i = 0; i < 6; ++i) {
            s.sensorValid[i] = k.valid ? 1 : 0;
            s.magDisturbed[i] = k.disturbed ? 1 : 0;
            s.magConfidence[i] = k.confidence;
        }
        // The rows are read straight after the signal with no event loop in between, so a visible
        // table has to update within the emit itself.
        emit rig.controller->statusFrame(s);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(cellText(t, k.row + i, 2), QString::fromUtf8(k.status));
            EXPECT_EQ(cellText(t, k.row + i, 3), QString::fromUtf8(k.percent));
            EXPECT_EQ(cellColor(t, k.row + i, 2), k.color);
        }
        // The status panel shows the same percentage.
        StatusGrid grid(StatusGridKind::Interference, nullptr);
        grid.setSnapshot(s);
        // Only the percentage of valid poses is compared between the two views.
        if (k.valid) {
            EXPECT_EQ(QString::fromUtf8(grid.percentText(0)), QString::fromUtf8(k.percent));
        }
    }
    EXPECT_EQ(cellText(t, 0, 0), QStringLiteral("左手"));
    EXPECT_EQ(cellText(t, 11, 0), QStringLiteral("右手"));
    EXPECT_EQ(cellText(t, 11, 1), QStringLiteral("小臂"));

    // Hidden: frames are kept but the table waits; shown again it has the newest at once.
    rig.dialog->hide();
    // The left rows were last written by the second case and still show 100%, since the later
    // cases went to rows 6 to 11. The new frame makes only sensor 0 valid, so after the show row 0
    // reads 42% and row 1 has no data.
    HandFrameSnapshot s;
    s.hand = 0;
    s.sensorValid[0] = 1;
    s.magConfidence[0] = 0.42f;
    emit rig.controller->statusFrame(s);
    EXPECT_EQ(cellText(t, 0, 3), QStringLiteral("100%"));
    rig.dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(cellText(t, 0, 3), QStringLiteral("42%"));
    EXPECT_EQ(cellText(t, 1, 2), QStringLiteral("无数据"));
}

// The tracker tab against the OpenVR double: $HOME points at a temporary
// Steam folder linking to it before the controller starts polling.
class TrackerTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Kept so that TearDown can put the real folder back for the tests that follow in this
        // process.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
        const QString lib = QStringLiteral(ORV_OPENVR_DOUBLE_DIR) + QStringLiteral("/full/libopenvr_api.so");
        // This is the place below $HOME where the controller finds the library; the folders above
        // the link have to exist before it can be made.
        const QString link = m_home.path() + QStringLiteral("/.steam/steam/steamapps/common/SteamVR/bin/linux64/libopenvr_api.so");
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_TRUE(QFile::link(lib, link));
        // Opens the very file that the link points to. The loader recognises the same file under
        // both names and keeps one copy in memory, so a scenario set here is the one the
        // controller polls. A copied file in place of the link would be loaded separately and
        // never see it.
        m_double = dlopen(lib.toUtf8().constData(), RTLD_NOW);
        ASSERT_NE(m_double, nullptr) << dlerror();
        m_setScenario = reinterpret_cast<openvrdouble::SetScenarioFn>(dlsym(m_double, "orvtest_openvr_set_scenario"));
        ASSERT_TRUE(m_setScenario);
        // The slots are deliberately not adjacent: the table shows the slot number in its first
        // column but orders the rows by serial. The third tracker is present without a valid pose,
        // for the cases where it is listed but cannot be used.
        m_scenario.devices[2] = tracker("LHR-A", 0.1f, 0.2f, 0.3f);
        m_scenario.devices[3] = tracker("LHR-B", 1.f, 0.f, 0.f);
        m_scenario.devices[7] = tracker("LHR-C", 0.f, 0.f, 0.f);
        m_scenario.devices[7].poseValid = false;
        // The scenario is in place before the controller exists, so its first poll already finds
        // the three trackers.
        play();
        m_rig = std::make_unique<DialogRig>(QStringLiteral("tracker_tab"));
        // Borrowed from the dialog and dangling once m_rig is reset.
        m_tab = m_rig->dialog->trackerTab();
    }
    // The controller stops first, while the library is still loaded and $HOME still points to the
    // temporary folder; only then is the handle given back. GoogleTest runs this even when SetUp
    // stopped at a failed assertion, so m_double may still be null.
    void TearDown() override
    {
        m_rig.reset();
        qputenv("HOME", m_oldHome);
        if (m_double)
            dlclose(m_double);
    }
    static Device tracker(const char* serial, float x, float y, float z)
    {
        Device d;
        d.deviceClass = 3;
        std::strncpy(d.serial, serial, sizeof d.serial - 1);
        // The position is the last column of the pose matrix, in metres. The table shows
        // centimetres, so 0.1 appears as 10.00.
        d.m[0][3] = x;
        d.m[1][3] = y;
        d.m[2][3] = z;
        return d;
    }
    // Changing m_scenario alone is not enough: the tests call this after every change to hand it
    // to the double.
    void play() { m_setScenario(&m_scenario); }
    // The service polls on its own; the tab follows within a few polls.
    bool waitRows(int rows)
    {
        return waitUntil([&] { return m_tab->steamVrTable()->rowCount() == rows; });
    }
    // The list includes the leading "（未选择）" entry, so its length is one more than the number of
    // serials offered.
    QStringList comboItems(int hand) const
    {
        QStringList out;
        for (int i = 0; i < m_tab->trackerCombo(hand)->count(); ++i)
            out << m_tab->trackerCombo(hand)->itemText(i);
        return out;
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    void* m_double = nullptr;
    openvrdouble::SetScenarioFn m_setScenario = nullptr;
    // Kept between calls, so a test can alter one slot and play the rest unchanged.
    Scenario m_scenario;
    std::unique_ptr<DialogRig> m_rig;
    TrackerTab* m_tab = nullptr;
};

TEST_F(TrackerTabTest, steamVrRows_statusLineAndOnlyTrackedSerialsOffered)
{
    ASSERT_TRUE(m_rig->controller->isOpenVrReady());
    m_rig->showTab(1);
    // The rows come from polling and are not there right after the tab is shown.
    ASSERT_TRUE(waitRows(3));
    QTableWidget* t = m_tab->steamVrTable();
    EXPECT_EQ(cellText(t, 0, 0), QStringLiteral("2"));
    EXPECT_EQ(cellText(t, 0, 1), QStringLiteral("LHR-A"));
    EXPECT_EQ(cellText(t, 0, 2), QStringLiteral("跟踪OK"));
    EXPECT_EQ(cellColor(t, 0, 2), kDevBlue);
    EXPECT_EQ(cellText(t, 0, 3), QStringLiteral("10.00, 20.00, 30.00"));   // centimetres
    EXPECT_EQ(cellText(t, 0, 4), QStringLiteral("0.0, 0.0, 0.0"));
    EXPECT_EQ(cellColor(t, 0, 4), kDevOrange);
    EXPECT_EQ(cellText(t, 2, 1), QStringLiteral("LHR-C"));
    EXPECT_EQ(cellColor(t, 2, 2), kDevRed);
    // Without a valid pose there are no coordinates to show: the cell holds a placeholder and no
    // colour, while the status beside it is red.
    EXPECT_EQ(cellText(t, 2, 3), QStringLiteral("--"));
    EXPECT_EQ(cellColor(t, 2, 3), QColor());
    const QString path = m_rig->controller->trackerPoseService().openVrSource().libraryPath();
    EXPECT_EQ(m_tab->steamVrStatusLabel()->text(), QStringLiteral("SteamVR: 已连接 | Tracker 3 台 | Standing | %1").arg(path));
    // The line contains a path from the file system, which must be shown as it is and not
    // interpreted as rich text.
    EXPECT_EQ(m_tab->steamVrStatusLabel()->textFormat(), Qt::PlainText);
    // The untracked C is listed in the table, never offered to a hand.
    EXPECT_EQ(comboItems(0), (QStringList{QStringLiteral("（未选择）"), QStringLiteral("LHR-A"), QStringLiteral("LHR-B")}));
    EXPECT_EQ(m_tab->gloveStatusLabel(0)->text(), QStringLiteral("未连接"));
    // The combo is filled but cannot be used while the hand has no glove connected.
    EXPECT_FALSE(m_tab->trackerCombo(0)->isEnabled());
    // Writes a picture only when the variable names a folder; the result is not checked.
    if (!qEnvironmentVariableIsEmpty("ORV_SCREENSHOT_DIR"))
        m_rig->dialog->grab().save(qEnvironmentVariable("ORV_SCREENSHOT_DIR") + QStringLiteral("/devdlg_steamvr.png"));

    // Origin: nothing selected asks for a row; a selected tracked row sets it.
    m_tab->setOriginFromSelection();
    EXPECT_TRUE(m_rig->shown(QStringLiteral("information|Tracker|请先在表格中选中一台 Tracker。")))
        << qPrintable(m_rig->prompts.shown.join('\n'));
    // Row 2 is LHR-C, whose pose is invalid, so it is refused with a warning rather than the
    // request to select a row.
    t->selectRow(2);
    m_tab->setOriginFromSelection();
    EXPECT_TRUE(m_rig->shown(QStringLiteral("warning|Tracker|无法设定原点：设备未跟踪或位姿无效。")));
    t->selectRow(1);
    m_tab->setOriginFromSelection();
    // The change arrives with a later update. LHR-B stood at 1 m on the first axis, which is
    // 100.00 in the table; measured from itself it becomes 0.00 on all three.
    ASSERT_TRUE(waitUntil([&] { return m_tab->steamVrStatusLabel()->text().endsWith(QStringLiteral(" | 已设原点")); }));
    EXPECT_EQ(cellText(t, 1, 3), QStringLiteral("0.00, 0.00, 0.00"));
}

TEST_F(TrackerTabTest, selectionFollowsItsSerialWhenRowsReorder)
{
    m_rig->showTab(1);
    ASSERT_TRUE(waitRows(3));
    QTableWidget* t = m_tab->steamVrTable();
    t->selectRow(1);
    ASSERT_EQ(m_tab->selectedTrackerSerial(), QStringLiteral("LHR-B"));
    m_scenario.devices[9] = tracker("LHR-0", 0.f, 0.f, 0.f);   // sorts first: every row moves down
    play();
    ASSERT_TRUE(waitRows(4));
    EXPECT_EQ(cellText(t, 0, 1), QStringLiteral("LHR-0"));
    EXPECT_EQ(m_tab->selectedTrackerSerial(), QStringLiteral("LHR-B"));
    // LHR-B was in row 1. With LHR-0 inserted above, a selection kept by row number would now be
    // on LHR-A.
    EXPECT_EQ(t->currentRow(), 2);
    // The selected tracker goes away: nothing stays selected in its place.
    m_scenario.devices[3] = Device{};
    play();
    ASSERT_TRUE(waitRows(3));
    // The rows are now LHR-0, LHR-A and LHR-C, so the old row 2 belongs to LHR-C. Keeping the row
    // selected would set the origin from a tracker the user never chose.
    EXPECT_EQ(m_tab->selectedTrackerSerial(), QString());
    m_tab->setOriginFromSelection();
    EXPECT_TRUE(m_rig->shown(QStringLiteral("information|Tracker|请先在表格中选中一台 Tracker。")));
    EXPECT_FALSE(m_rig->controller->trackerPoseService().openVrSource().isOriginSet());
}

TEST_F(TrackerTabTest, hiddenDialog_tablesWaitAndCatchUpOnShow)
{
    m_rig->showTab(1);
    ASSERT_TRUE(waitRows(3));
    m_rig->dialog->hide();
    m_scenario.devices[9] = tracker("LHR-D", 0.f, 0.f, 0.f);
    play();
    // Three further updates show that the controller went on polling with the new tracker while
    // the dialog was hidden. Without that wait an unchanged table would prove nothing.
    QSignalSpy updates(m_rig->controller.get(), &AppController::trackerUpdated);
    ASSERT_TRUE(waitUntil([&] { return updates.count() >= 3; }));
    // The service already knows the fourth tracker, so only the widgets are behind.
    ASSERT_EQ(m_rig->controller->trackerPoseService().trackers().size(), 4);
    EXPECT_EQ(m_tab->steamVrTable()->rowCount(), 3);   // not rebuilt while hidden
    // "None", LHR-A and LHR-B. LHR-C does not count because it is not tracked, while LHR-D has a
    // valid pose and makes it four after the show.
    EXPECT_EQ(m_tab->trackerCombo(1)->count(), 3);
    m_rig->dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_tab->steamVrTable()->rowCount(), 4);   // at once on show
    EXPECT_EQ(m_tab->trackerCombo(1)->count(), 4);
    // Another tab in front counts as hidden too.
    m_rig->dialog->tabs()->setCurrentIndex(0);
    m_scenario.devices[9] = Device{};
    play();
    // The earlier updates are forgotten, so the three awaited next come after the tracker was
    // removed.
    updates.clear();
    ASSERT_TRUE(waitUntil([&] { return updates.count() >= 3; }));
    EXPECT_EQ(m_tab->steamVrTable()->rowCount(), 4);
    m_rig->dialog->tabs()->setCurrentIndex(1);
    // No events are processed here: switching to the tab must bring the table up to date by
    // itself.
    EXPECT_EQ(m_tab->steamVrTable()->rowCount(), 3);
}

TEST_F(TrackerTabTest, wristOffsets_editPreviewsThenApplyCommits)
{
    m_rig->showTab(1);
    TrackerPoseService& svc = m_rig->controller->trackerPoseService();
    // Setting a value reaches the service as the edited offset at once. The applied offset is
    // separate and changes only with the button.
    m_tab->wristOffsetSpin(1, 0)->setValue(12.5);
    m_tab->wristOffsetSpin(1, 2)->setValue(-40.0);
    EXPECT_DOUBLE_EQ(svc.editedWristOffsetMm(1)[0], 12.5);
    EXPECT_DOUBLE_EQ(svc.editedWristOffsetMm(1)[2], -40.0);
    EXPECT_DOUBLE_EQ(svc.appliedWristOffsetMm(1)[0], 0.0);   // only after 应用
    // An edit for one hand leaves the other alone.
    EXPECT_DOUBLE_EQ(svc.editedWristOffsetMm(0)[0], 0.0);
    m_tab->wristOffsetSpin(0, 1)->setValue(600.0);   // clamped by the box
    m_tab->applyButton()->click();
    EXPECT_DOUBLE_EQ(svc.appliedWristOffsetMm(1)[0], 12.5);
    EXPECT_DOUBLE_EQ(svc.appliedWristOffsetMm(1)[2], -40.0);
    // The box limits 600 to 500, and the limited value is what gets applied.
    EXPECT_DOUBLE_EQ(svc.appliedWristOffsetMm(0)[1], 500.0);
    // A second dialog over the same controller starts from the edited values without sending them back.
    m_tab->wristOffsetSpin(1, 1)->setValue(3.0);
    // The new dialog has to load 3.0 into its own box without treating that as an edit. This value
    // was set after the button was clicked, so the applied offset on this axis is still 0.0.
    AdvancedConfigDialog again(m_rig->controller.get());
    EXPECT_DOUBLE_EQ(again.trackerTab()->wristOffsetSpin(1, 1)->value(), 3.0);
    EXPECT_DOUBLE_EQ(svc.appliedWristOffsetMm(1)[1], 0.0);
}

TEST_F(TrackerTabTest, openPopup_keepsItemsAndKnownSerialsUntilItCloses)
{
    m_rig->showTab(1);
    ASSERT_TRUE(waitRows(3));
    // The assignment is made in the controller, so the tab is asked to refresh before the combo
    // can show it.
    m_rig->controller->assignTrackerToHand(0, QStringLiteral("LHR-B"));
    m_tab->refreshHandTrackerMatching();
    QComboBox* left = m_tab->trackerCombo(0);
    EXPECT_EQ(left->currentText(), QStringLiteral("LHR-B"));
    // While the list is open its entries must not change under the user, although two trackers
    // change meanwhile.
    left->showPopup();
    ASSERT_TRUE(left->view()->isVisible());
    m_scenario.devices[3].poseValid = false;   // B no longer tracked
    m_scenario.devices[9] = tracker("LHR-D", 0.f, 0.f, 0.f);
    play();
    // Only the combos are held back. The table goes on updating, and its fourth row shows that the
    // new scenario has arrived.
    ASSERT_TRUE(waitUntil([&] { return m_tab->steamVrTable()->rowCount() == 4; }));
    // Even an explicit refresh has to leave the combos alone as long as the popup is open.
    m_tab->refreshHandTrackerMatching();
    EXPECT_EQ(comboItems(0), (QStringList{QStringLiteral("（未选择）"), QStringLiteral("LHR-A"), QStringLiteral("LHR-B")}));
    EXPECT_EQ(comboItems(1), comboItems(0));   // the other combo waits too
    EXPECT_EQ(m_tab->gloveStatusLabel(0)->text(), QStringLiteral("未连接"));   // labels still follow
    left->hidePopup();
    // The rebuild may happen only after the popup is really gone, so its disappearance is awaited
    // before the next refresh.
    ASSERT_TRUE(waitUntil([&] { return !left->view()->isVisible(); }));
    m_tab->refreshHandTrackerMatching();
    // Rebuilt against the older list: B stays bound, shown as untracked.
    EXPECT_EQ(comboItems(0), (QStringList{QStringLiteral("（未选择）"), QStringLiteral("LHR-A"), QStringLiteral("LHR-D"),
                                          QStringLiteral("LHR-B (未跟踪)")}));
    // LHR-B is no longer offered to the right hand, but the left one is bound to it and keeps an
    // entry with a suffix. The suffix is for display only: the controller must still return the
    // bare serial below.
    EXPECT_EQ(left->currentText(), QStringLiteral("LHR-B (未跟踪)"));
    EXPECT_EQ(comboItems(1), (QStringList{QStringLiteral("（未选择）"), QStringLiteral("LHR-A"), QStringLiteral("LHR-D")}));
    EXPECT_EQ(m_rig->controller->trackerForHand(0), QStringLiteral("LHR-B"));
}

TEST(TrackerTab, jointTable_flyingPointOnlyBeyondFiveMetres_emptyOutsideBodyMode)
{
    DialogRig rig(QStringLiteral("joints"));
    TrackerTab* tab = rig.dialog->trackerTab();
    // No tracker at all: each hand still offers "none".
    ASSERT_EQ(tab->trackerCombo(0)->count(), 1);
    EXPECT_EQ(tab->trackerCombo(0)->itemText(0), QStringLiteral("（未选择）"));
    auto joint = [](const char* name, int index, float x, float y, float z) {
        BodyJointRow j;
        j.name = QString::fromLatin1(name);
        j.nameCn = QStringLiteral("胸");
        j.jointIndex = index;
        j.position[0] = x;
        j.position[1] = y;
        j.position[2] = z;
        return j;
    };
    // Chest lies at sqrt(9 + 16), exactly 5 m, and is still valid. Head is at about 5.0000001 m,
    // which rounds to 5 in single precision, so the limit must be tested on the squared distance
    // or in double to catch it. Hips checks that the distance counts and not the sign.
    const QList<BodyJointRow> joints = {joint("Chest", 3, 3.f, 4.f, 0.f), joint("Head", 15, 3.f, 4.f, 0.001f),
                                        joint("Hips", 0, 0.f, 0.f, -5.f)};
    tab->fillPicoJointTable(true, joints);
    QTableWidget* t = tab->picoJointTable();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(cellText(t, 0, 1), QStringLiteral("3 · 胸"));
    EXPECT_EQ(cellText(t, 0, 2), QStringLiteral("有效"));   // exactly 5 m
    EXPECT_EQ(cellColor(t, 0, 2), kDevBlue);
    EXPECT_EQ(cellText(t, 1, 2), QStringLiteral("飞点"));
    EXPECT_EQ(cellColor(t, 1, 2), kDevRed);
    EXPECT_EQ(cellText(t, 2, 2), QStringLiteral("有效"));
    EXPECT_EQ(cellText(t, 0, 3), QStringLiteral("3.0000, 4.0000, 0.0000"));
    // The helper sets no rotation, so this is the default of the row type.
    EXPECT_EQ(cellText(t, 0, 4), QStringLiteral("1.0000, 0.0000, 0.0000, 0.0000"));
    // The same joints are passed with the flag off: the flag alone must empty the table, leaving
    // no rows from the earlier call.
    tab->fillPicoJointTable(false, joints);
    EXPECT_EQ(t->rowCount(), 0);
}

TEST(ModelHandTab, rawDumpWithoutGlove_warnsAndKeepsTheButton)
{
    DialogRig rig(QStringLiteral("rawdump_dlg"));
    rig.showTab(0);
    ModelHandTab* tab = rig.dialog->modelHandTab();
    tab->rawDumpButton()->click();
    EXPECT_TRUE(rig.shown(QStringLiteral("warning|原始数据|请先开流至少一只手"))) << qPrintable(rig.prompts.shown.join('\n'));
    // The text doubles as the state of the button; it must not change when no recording was
    // started.
    EXPECT_EQ(tab->rawDumpButton()->text(), QStringLiteral("开始保存"));
    // A trackball change the controller refused is put right on the next show.
    rig.controller->setRawStyle(QStringLiteral("sensor"));
    tab->trackballCheck()->setChecked(true);
    // Puts the controller back after the box was checked, which leaves the two disagreeing as a
    // refusal would.
    rig.controller->setRawStyle(QStringLiteral("sensor"));
    // The dialog was already visible, and the boxes are synchronised on show, so it has to be
    // hidden first.
    rig.dialog->hide();
    rig.dialog->show();
    EXPECT_FALSE(tab->trackballCheck()->isChecked());
    // "none" is not a trajectory grade here: the sync shows 高 without calling the setter.
    rig.controller->setTrajectoryFilter(QStringLiteral("none"));
    rig.dialog->hide();
    rig.dialog->show();
    EXPECT_EQ(tab->trajectoryFilterCombo()->currentIndex(), 2);
    EXPECT_EQ(rig.controller->state().trajectoryFilter, QStringLiteral("none"));
}

TEST(DeveloperDialog, openedThroughThePasswordGate_withItsThreeTabs)
{
    WindowRig rig(QStringLiteral("devdlg_gate"));
    {
        // The block destroys the QSettings object before the dialog is opened, so the stored hash
        // is written by then.
        QSettings s;
        s.setValue(QLatin1String(DeveloperPassword::kKey), DeveloperPassword::hash(QStringLiteral("Dev-7"), 1000));
    }
    // The window has the dialog before anyone opens it, and it must be hidden until the password
    // is accepted.
    AdvancedConfigDialog* d = rig.window->developerDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isVisible());
    // Differs from the stored password only in the case of one letter and has to be refused.
    rig.prompts.passwords.push_back({true, QStringLiteral("dev-7")});
    rig.window->openDeveloperConfig();
    EXPECT_FALSE(d->isVisible());
    rig.prompts.passwords.push_back({true, QStringLiteral("Dev-7")});
    rig.window->openDeveloperConfig();
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("开发者配置"));
    ASSERT_EQ(d->tabs()->count(), 3);
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("模型手"));
    EXPECT_EQ(d->tabs()->tabText(1), QStringLiteral("Tracker"));
    EXPECT_EQ(d->tabs()->tabText(2), QStringLiteral("磁干扰判断选项"));
    // The window's prompts reach the dialog's message boxes.
    d->modelHandTab()->rawDumpButton()->click();
    EXPECT_TRUE(rig.shownContains(QStringLiteral("warning|原始数据|请先开流至少一只手")));
    // Closing only hides: the same instance, the same tab, on the next open without a question.
    d->tabs()->setCurrentIndex(2);
    d->close();
    EXPECT_FALSE(d->isVisible());
    rig.prompts.passwords.push_back({true, QStringLiteral("Dev-7")});
    rig.window->openDeveloperConfig();
    EXPECT_EQ(rig.window->developerDialog(), d);
    EXPECT_EQ(d->tabs()->currentIndex(), 2);
    // Gone with the window, before the controller's teardown signals anything.
    QPointer<AdvancedConfigDialog> alive(d);
    // Detached before the window is destroyed, so the controller is not left with a pointer to a
    // sink that may be gone.
    rig.controller->setVizSink(nullptr);
    rig.window.reset();
    // QPointer becomes null when its object is destroyed, which shows that the dialog went with
    // the window without touching the dangling d.
    EXPECT_TRUE(alive.isNull());
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
