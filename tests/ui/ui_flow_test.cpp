// The main window over the real controller and two simulated gloves on
// pseudo-terminals, driven only through its widgets: log in, start, both hands
// in the status panel, record, stop, open the take, play, pause, seek and
// step, back to live, a slow open cancelled; and the output dialog switching
// UDP on so a loopback listener receives datagrams of the chosen mode. With ORV_SCREENSHOT_DIR set
// it saves PNGs of the window and its dialogs there (whole-window grabs from
// the display under xvfb-run, so the 3D view is in them).
#include "LatestFrameSlot.h"
#include "SimGloveSet.h"
#include "Wait.h"
#include "CapturePlaybackWidget.h"
#include "InterferenceTab.h"
#include "ModelHandTab.h"
#include "TrackerTab.h"
#include "RunPage.h"
#include "SettingsDialog.h"
#include "StatusDisplayPanel.h"
#include "StatusGrid.h"
#include "UdpDatagrams.h"
#include "UserRow.h"
#include "WindowRig.h"
#include "HeldSessionJson.h"
#include "LowBatteryOverlay.h"
#include "WirelessBatteryBar.h"

#include <QPlainTextEdit>

#include <QComboBox>
#include <QLabel>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QUdpSocket>

namespace orv::uitest {
namespace {

using testsupport::SimGloveSet;
using testsupport::spinFor;
using testsupport::waitUntil;

// Upper bound in milliseconds for a session to start and deliver its first frames; both live
// starts of the first test wait under it.
constexpr int kSessionGuardMs = 30000;

// Does nothing unless the folder variable is set, so a plain run skips the 300 ms of event
// handling too. A test must therefore not rely on that pause for its own timing.
void saveShot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w)
        return;
    QDir().mkpath(dir);
    spinFor(300);   // let the view and the labels paint
    QPixmap pix;
    QScreen* screen = w->screen();
    // On xcb the pixels come from the screen, which includes what the 3D view has drawn. On
    // another platform, or when this grab gives a null pixmap, the widget renders itself instead.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen)
        pix = screen->grabWindow(w->winId());
    if (pix.isNull())
        pix = w->grab();
    EXPECT_TRUE(pix.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << qPrintable(name);
}

// Looks the button up by object name among the bar's descendants. An unknown name gives null, and
// the callers use the result unchecked, so names here must match those set by the bar.
QPushButton* barButton(MainWindow* w, const char* name)
{
    return w->transportBar()->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Needs two simulated gloves and leaves a running session with both hands delivering. A failed
// ASSERT returns only from this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void loginAndStartTwoGloves(WindowRig& rig, const SimGloveSet& sims)
{
    RunPage* page = rig.window->runPage();
    AppController& c = *rig.controller;
    // findData gives -1 for a missing entry, which would clear the selection; the check of
    // handTopology below catches that before the ports are set.
    page->topologyCombo()->setCurrentIndex(page->topologyCombo()->findData(kTopologyTwoGloves));
    ASSERT_EQ(c.state().handTopology, 1);
    page->port1Combo()->setCurrentText(sims.paths[0]);
    page->port2Combo()->setCurrentText(sims.paths[1]);
    ASSERT_EQ(c.state().port1, sims.paths[0]);
    ASSERT_EQ(c.state().port2, sims.paths[1]);
    page->userRow()->userCombo()->setEditText(QStringLiteral("tester"));
    page->userRow()->loginButton()->click();
    ASSERT_EQ(c.currentUser(), QStringLiteral("tester"));
    ASSERT_TRUE(page->startButton()->isEnabled());
    page->startButton()->click();
    // Running alone is not enough: frames must have arrived and both hands must run, or later
    // checks would race the second glove. On a timeout the last 2000 characters of the run log are
    // printed.
    ASSERT_TRUE(waitUntil([&c] { return c.state().running && c.state().framesSeen && c.isHandRunning(0) &&
                                        c.isHandRunning(1); },
                          kSessionGuardMs))
        << qPrintable(page->runLog()->toPlainText().right(2000));
    EXPECT_EQ(page->startButton()->text(), QStringLiteral("停止"));
}

// Both hands deliver rows to the interference grid of the status panel.
bool panelShowsHand(MainWindow* w, int hand)
{
    // Asking about a hand also switches the panel to it. After both hands are found the panel is
    // left on hand 1, so select a hand explicitly before relying on what it shows.
    StatusDisplayPanel* panel = w->statusPanel();
    panel->setCurrentHand(hand);
    // Both the placeholder text and an empty text count as no data, so a row that was never filled
    // does not pass.
    return panel->grid(5)->statusText(0) != QByteArray("无数据") && panel->grid(5)->statusText(0) != QByteArray();
}

TEST(WindowFlow, loginStartRecordPlayBackToLive)
{
    // Declared before the rig, so it is destroyed after it: the simulated ports outlast the
    // controller that has them open.
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("flow"));
    saveShot(rig.window.get(), QStringLiteral("01_idle"));
    AppController& c = *rig.controller;
    ASSERT_NO_FATAL_FAILURE(loginAndStartTwoGloves(rig, sims));
    MainWindow* w = rig.window.get();

    EXPECT_TRUE(w->statusDock()->isVisible());
    ASSERT_TRUE(waitUntil([w] { return panelShowsHand(w, 0) && panelShowsHand(w, 1); }, 10000));
    // The battery chips appear with the one-second refresh.
    ASSERT_TRUE(waitUntil([w] { return w->batteryBar()->isVisible(); }, 5000));
    spinFor(1200);   // one more refresh: both chips hold values
    w->statusPanel()->setCurrentHand(0);
    saveShot(w, QStringLiteral("02_live_two_hands"));

    // A left glove at 15 %: the card covers the view at the next refresh; a press elsewhere dismisses it.
    HandFrameSnapshot low;
    // The reading is handed straight to the window and refreshed at once. No events are handled
    // between these calls and the checks, so a queued live frame cannot replace the 15 % first.
    low.hand = 0;
    low.batteryPercent = 15.f;
    w->onStatusFrame(low);
    w->refreshStatus();
    ASSERT_TRUE(w->lowBatteryOverlay()->isVisible());
    EXPECT_EQ(w->lowBatteryOverlay()->kind(), 1);
    // A charge of 15 gives level 20, so level() is the warning step reached and not the charge
    // itself.
    EXPECT_EQ(w->lowBatteryOverlay()->level(), 20);
    if (!qEnvironmentVariableIsEmpty("ORV_SCREENSHOT_DIR") && QGuiApplication::platformName() == QLatin1String("xcb")) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
        QCoreApplication::processEvents();
        // Window 0 is the whole desktop, cut down to this window's frame; x() and y() include the
        // frame, as frameGeometry() does. Events are handled only briefly here, while saveShot
        // would spin for 300 ms and give live battery values time to come in.
        w->screen()->grabWindow(0, w->x(), w->y(), w->frameGeometry().width(), w->frameGeometry().height())
            .save(qEnvironmentVariable("ORV_SCREENSHOT_DIR") + QStringLiteral("/02b_low_battery.png"));
    }
    QTest::mouseClick(w->runPage()->runLog()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(w->lowBatteryOverlay()->isVisible());

    // Record into a folder chosen in the output dialog.
    QTemporaryDir storage;
    c.requestSettings();
    SettingsDialog* d = w->settingsDialog();
    // The folder answer is queued before the click, because the click asks for it at once. The
    // same order holds for each open below.
    rig.prompts.directories.push_back(storage.path());
    d->storageButton()->click();
    EXPECT_EQ(c.outputSettings().storageDirectory, QDir::toNativeSeparators(storage.path()));
    d->hide();
    c.setTransportBarVisible(true);
    ASSERT_TRUE(w->transportBar()->isVisible());
    QPushButton* record = barButton(w, "recordButton");
    record->click();
    // Waiting for more than 120 recorded frames gives the take enough length for the seek and the
    // steps on either side of it.
    ASSERT_TRUE(waitUntil([&c] { return c.state().recording && c.state().recordedFrames > 120; }, 10000));
    EXPECT_EQ(w->transportBar()->statusText(), QStringLiteral("状态: 录制中"));
    saveShot(w, QStringLiteral("03_recording"));
    record->click();
    ASSERT_TRUE(waitUntil([&c] { return !c.state().recording; }, 10000));
    spinFor(500);   // the writer closes its files
    // The start button also stops a running session. Recording is ended first, so the take is
    // complete before its source goes away.
    w->runPage()->startButton()->click();
    ASSERT_TRUE(waitUntil([&c] { return !c.state().running; }, 10000));

    // Open the take from the bar.
    const QStringList takes = QDir(storage.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The storage folder was empty, so one recording must leave exactly one folder, and its name
    // is used to open the take.
    ASSERT_EQ(takes.size(), 1) << qPrintable(takes.join(','));
    rig.prompts.directories.push_back(storage.path() + QLatin1Char('/') + takes[0]);
    barButton(w, "openButton")->click();   // opens in the background
    ASSERT_TRUE(waitUntil([&c] { return c.state().playbackOpen; }, 10000)) << qPrintable(rig.prompts.shown.join('\n'));
    ASSERT_GT(c.state().playbackCount, 10);
    // Recording and the choice of gloves are locked while a take is open; record is checked again
    // after the exit.
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(w->runPage()->topologyCombo()->isEnabled());
    // Playback starts by itself once the take is open, so the first press of the play button below
    // pauses it.
    ASSERT_TRUE(waitUntil([&c] { return c.state().playbackPlaying; }, 5000));
    EXPECT_EQ(w->transportBar()->statusText(), QStringLiteral("状态: 回放中"));
    ASSERT_TRUE(waitUntil([w] { return panelShowsHand(w, 0) && panelShowsHand(w, 1); }, 5000));
    saveShot(w, QStringLiteral("04_playback"));

    barButton(w, "playButton")->click();   // pause
    ASSERT_TRUE(waitUntil([&c] { return !c.state().playbackPlaying; }, 5000));
    EXPECT_EQ(w->transportBar()->statusText(), QStringLiteral("状态: 回放暂停"));
    auto* slider = w->transportBar()->findChild<QSlider*>(QStringLiteral("timeline"));
    // The middle leaves room on both sides: with at least 11 frames the target is 5 or more. The
    // index counts from 0 and the label from 1, so 240 frames give target 120 and the text
    // 121/240.
    const int target = c.state().playbackCount / 2;
    // setSliderDown emits the pressed and released signals, so these three calls reach the bar as
    // a drag by the user.
    slider->setSliderDown(true);
    slider->setValue(target);
    slider->setSliderDown(false);
    ASSERT_TRUE(waitUntil([&c, target] { return c.state().playbackIndex == target; }, 5000));
    EXPECT_EQ(w->transportBar()->frameText(), QStringLiteral("%1/%2").arg(target + 1).arg(c.state().playbackCount));
    barButton(w, "stepForwardButton")->click();
    ASSERT_TRUE(waitUntil([&c, target] { return c.state().playbackIndex == target + 1; }, 5000));
    // Two clicks without a wait between them must both count: from 121 in the example above the
    // index has to end at 119.
    barButton(w, "stepBackButton")->click();
    barButton(w, "stepBackButton")->click();
    ASSERT_TRUE(waitUntil([&c, target] { return c.state().playbackIndex == target - 1; }, 5000));
    barButton(w, "jumpButton")->click();
    ASSERT_TRUE(waitUntil([&c] { return c.state().playbackIndex == 0; }, 5000));

    // Back to live.
    barButton(w, "exitButton")->click();
    ASSERT_TRUE(waitUntil([&c] { return !c.state().playbackOpen; }, 5000));
    EXPECT_EQ(w->transportBar()->statusText(), QStringLiteral("状态: 空闲"));
    EXPECT_TRUE(record->isEnabled());
    // Leaving playback ends in the idle state, since the session was stopped before the take was
    // opened; live hands need a new start.
    w->runPage()->startButton()->click();
    ASSERT_TRUE(waitUntil([&c] { return c.state().running && c.state().framesSeen; }, kSessionGuardMs));
    ASSERT_TRUE(waitUntil([w] { return panelShowsHand(w, 0) && panelShowsHand(w, 1); }, 10000));

    // A copy of the take that opens slowly: the progress dialog, cancelled,
    // gives the live hands back.
    QTemporaryDir slowCopy;
    const QDir take(storage.path() + QLatin1Char('/') + takes[0]);
    // Only plain files directly in the take are copied. The copy must be finished before its
    // session file is held below.
    for (const QString& f : take.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(take.filePath(f), QDir(slowCopy.path()).filePath(f)));
    testsupport::HeldSessionJson held(slowCopy.path());
    ASSERT_TRUE(held.made);
    // The sequence number of this slot grows as live frames are published for the left hand, which
    // makes it the measure of whether they flow.
    LatestFrameSlot& left = c.frameMailbox()[0];
    rig.prompts.directories.push_back(slowCopy.path());
    barButton(w, "openButton")->click();
    // Looked up right after the click, so the dialog object must exist by then; only its
    // appearance on screen is waited for.
    auto* progress = w->findChild<QProgressDialog*>(QStringLiteral("playbackOpenProgress"));
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitUntil([progress] { return progress->isVisible(); }, 5000));
    saveShot(w, QStringLiteral("05_playback_opening"));
    // Sampled once the dialog is visible and compared after 300 ms of event handling: an equal
    // number means no live frame was published in between.
    const std::int64_t heldSeq = left.seq();
    spinFor(300);
    EXPECT_EQ(left.seq(), heldSeq) << "live frames only reach the recorders while a session opens";
    // Cancel comes before the release, while the open is still stuck on the held file. The release
    // then lets the background work end, which isPlaybackOpening() reports below.
    progress->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(held.release());
    ASSERT_TRUE(waitUntil([&c] { return !c.isPlaybackOpening(); }, 10000));
    EXPECT_FALSE(c.isPlaybackActive());
    EXPECT_FALSE(c.state().playbackOpen);
    // The glove session ran on behind the open, so live frames must return without another press
    // of start.
    EXPECT_TRUE(c.state().running);
    ASSERT_TRUE(waitUntil([&left, heldSeq] { return left.seq() > heldSeq; }, 5000)) << "live frames flow again";
    EXPECT_TRUE(w->runPage()->runLog()->toPlainText().contains(QStringLiteral("已取消打开回放会话")));
    // A cancel by the user is noted in the run log but must not raise a warning box.
    EXPECT_FALSE(rig.shownContains(QStringLiteral("warning|")));
}

TEST(WindowFlow, outputDialogUdpOn_loopbackListenerReceivesTheChosenMode)
{
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    QUdpSocket listener;
    // The system picks the port and the listener keeps it for the whole test, so its number can be
    // entered in the dialog below.
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    WindowRig rig(QStringLiteral("udp"));
    ASSERT_NO_FATAL_FAILURE(loginAndStartTwoGloves(rig, sims));
    MainWindow* w = rig.window.get();

    rig.controller->requestSettings();
    SettingsDialog* d = w->settingsDialog();
    ASSERT_TRUE(d->isVisible());
    d->navigation()->setCurrentRow(2);
    // Mode and port are set before sending is switched on, so even the first datagram should have
    // the chosen format; the check for zero wrong sizes relies on this order.
    d->modeCombo()->setCurrentIndex(d->modeCombo()->findData(static_cast<int>(UdpStreamMode::VkrtV3)));
    d->portEdit()->setText(QString::number(listener.localPort()));
    d->sendButton()->click();
    ASSERT_TRUE(rig.controller->outputSettings().udpEnabled);
    EXPECT_EQ(rig.controller->outputSettings().udpMode, static_cast<int>(UdpStreamMode::VkrtV3));

    int received = 0;
    int wrongSize = 0;
    // Each poll drains the whole queue and sorts datagrams by size alone, not by content. Passing
    // takes 100 of the right size within 10 seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            while (listener.hasPendingDatagrams()) {
                const QNetworkDatagram dg = listener.receiveDatagram();
                if (static_cast<std::size_t>(dg.data().size()) == kVkrtV3Bytes)
                    ++received;
                else
                    ++wrongSize;
            }
            return received >= 100;
        },
        10000));
    EXPECT_EQ(wrongSize, 0);
    // The status line may lag behind the first datagrams, so it is waited for instead of read
    // once.
    ASSERT_TRUE(waitUntil([d] { return d->statusLineText().startsWith(QStringLiteral("发送中: VKRT v3")); }, 5000))
        << qPrintable(d->statusLineText());
    saveShot(d, QStringLiteral("05_settings_sending"));
    d->navigation()->setCurrentRow(0);
    saveShot(d, QStringLiteral("06_settings_folder"));
    d->navigation()->setCurrentRow(1);
    saveShot(d, QStringLiteral("07_settings_recording"));
    d->sendButton()->click();
    EXPECT_FALSE(rig.controller->outputSettings().udpEnabled);
    d->hide();

    // The developer gate opens its dialog on the right password.
    {
        QSettings s;
        s.setValue(QStringLiteral("developer/password"), QStringLiteral("dev"));
    }
    // The stored password and the queued answer must both be in place before the gate is opened,
    // as it asks at once.
    rig.prompts.passwords.push_back({true, QStringLiteral("dev")});
    w->openDeveloperConfig();
    AdvancedConfigDialog* dev = w->developerDialog();
    ASSERT_TRUE(dev->isVisible());
    // Model-hand tab: the raw serial dump of both running gloves starts and stops from its button.
    dev->tabs()->setCurrentIndex(0);
    QPushButton* rawDump = dev->modelHandTab()->rawDumpButton();
    // Both gloves are still running at this point, which the dump needs. The button text tells
    // whether the dump started; on failure the recorded prompts are printed.
    rawDump->click();
    EXPECT_EQ(rawDump->text(), QStringLiteral("停止保存")) << qPrintable(rig.prompts.shown.join('\n'));
    EXPECT_TRUE(rig.shownContains(QStringLiteral("information|原始数据|已开始写入:\n")));
    saveShot(dev, QStringLiteral("08_developer_model_hand"));
    rawDump->click();
    EXPECT_EQ(rawDump->text(), QStringLiteral("开始保存"));
    // Tracker tab: both gloves connected, so both hands may take a tracker.
    dev->tabs()->setCurrentIndex(1);
    TrackerTab* trackers = dev->trackerTab();
    ASSERT_TRUE(waitUntil([trackers] {
        return trackers->gloveStatusLabel(0)->text() == QStringLiteral("连接") &&
               trackers->gloveStatusLabel(1)->text() == QStringLiteral("连接");
    }, 5000));
    EXPECT_TRUE(trackers->trackerCombo(0)->isEnabled());
    saveShot(dev, QStringLiteral("08b_developer_tracker"));
    // Interference tab: both hands' rows filled from the live frames.
    dev->tabs()->setCurrentIndex(2);
    QTableWidget* interference = dev->interferenceTab()->table();
    // Rows 0 and 6 stand for the two hands. The cells are read without a null check, so the table
    // must already hold items in column 2.
    ASSERT_TRUE(waitUntil([interference] {
        return interference->item(0, 2)->text() != QStringLiteral("---") &&
               interference->item(6, 2)->text() != QStringLiteral("---");
    }, 5000));
    saveShot(dev, QStringLiteral("08c_developer_interference"));
    // A raw dump that the session's stop ends puts the button back by itself.
    rawDump->click();
    ASSERT_EQ(rawDump->text(), QStringLiteral("停止保存"));
    w->runPage()->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !rig.controller->state().running; }, 10000));
    // Read as soon as the session counts as stopped, with no further wait, so the button must be
    // reset by the time running turns false.
    EXPECT_EQ(rawDump->text(), QStringLiteral("开始保存"));
    dev->hide();
    w->runPage()->tabs()->setCurrentIndex(2);
    saveShot(w, QStringLiteral("09_config_tab"));
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    // Under a display (xvfb-run) the window is grabbed from the screen; without one offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes after the platform choice because Qt reads QT_QPA_PLATFORM when the application object
    // is built. A display or a value set by the caller takes precedence over offscreen.
    return orv::uitest::runUiTests(argc, argv);
}
