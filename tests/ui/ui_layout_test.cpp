// The main window maximised on a screen of the size the test is run at (a
// laptop's 1280x720, a desktop's 1920x1080; tests/ui/at_screen.sh gives it
// its own display and window manager), against two simulated gloves: every
// run-page tab, the view with the transport bar and the status dock, and
// every dialog page. Each keeps every control reachable and every label and
// button wide enough for its text, and is saved as a PNG under
// ORV_SCREENSHOT_DIR/<width>x<height>.
#include "CalibrationTab.h"
#include "CapturePlaybackWidget.h"
#include "HandGlView.h"
#include "LowBatteryOverlay.h"
#include "LayoutChecks.h"
#include "RunPage.h"
#include "SettingsDialog.h"
#include "SimGloveSet.h"
#include "StatusDisplayPanel.h"
#include "StatusGrid.h"
#include "UserRow.h"
#include "Wait.h"
#include "WindowRig.h"

#include "AboutDialog.h"
#include "AdvancedConfigDialog.h"
#include "CalibGuideDialog.h"

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

namespace orv::uitest {
namespace {

using testsupport::SimGloveSet;
using testsupport::spinFor;
using testsupport::waitUntil;

QString shotDir()
{
    const QString root = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (root.isEmpty())
        return {};
    const QSize s = QGuiApplication::primaryScreen()->size();
    const QString dir = root + QStringLiteral("/%1x%2").arg(s.width()).arg(s.height());
    QDir().mkpath(dir);
    return dir;
}

// Saves the whole screen (so a window's frame and what lies beyond it show)
// and checks the window.
void look(QWidget* window, const QString& name)
{
    spinFor(250);   // let layouts settle and the view paint
    const QStringList problems = layoutProblems(window);
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(name) << ":\n" << qPrintable(problems.join('\n'));
    const QString dir = shotDir();
    if (dir.isEmpty())
        return;
    QPixmap pix = window->screen()->grabWindow(0);
    if (pix.isNull())
        pix = window->grab();
    EXPECT_TRUE(pix.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << qPrintable(name);
}

// Every shown grid of the status panel is as wide as the text it paints and
// lies inside the dock's view, horizontally.
void expectGridsUncut(MainWindow* w)
{
    auto* area = qobject_cast<QScrollArea*>(w->statusDock()->widget());
    ASSERT_NE(area, nullptr);
    int checked = 0;
    for (QWidget* child : w->statusPanel()->findChildren<QWidget*>()) {
        auto* grid = dynamic_cast<StatusGrid*>(child);
        if (!grid || !grid->isVisible())
            continue;
        ++checked;
        int need = 12 + 72 + 3 * 56;   // the label column and three value columns
        if (grid->kind() == StatusGridKind::FingertipImu)
            need = 28 + grid->fontMetrics().horizontalAdvance(QStringLiteral("加速度  ") +
                                                               QString::fromUtf8(grid->accText(0)));
        else if (grid->kind() == StatusGridKind::Interference)
            need = 12 + 64 + 148;
        EXPECT_GE(grid->width(), need) << int(grid->kind());
        const int right = grid->mapTo(area->viewport(), QPoint(grid->width(), 0)).x();
        EXPECT_LE(right, area->viewport()->width() + area->horizontalScrollBar()->maximum()) << int(grid->kind());
    }
    EXPECT_GT(checked, 0);
}

// The view's own native window (the OpenGL canvas inside its container).
QWindow* viewWindow(MainWindow* w)
{
    for (QWindow* win : QGuiApplication::allWindows())
        if (win->parent() && !win->inherits("QWidgetWindow") && win->isVisible())
            return win;
    return nullptr;
}

// Without a compositor (this display has none) the low-battery card is drawn
// inside the main window: the view around it stays as it was, not black, and
// a press on the view beside the card dismisses it.
void expectLowBatteryCardLeavesTheViewVisible(MainWindow* w)
{
    QWidget* view = w->view();
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    // Spots beside where the card goes (420 x 148 in the middle of the view).
    const QPoint c = viewRect.center();
    const QPoint spots[] = {c + QPoint(-250, 0), c + QPoint(250, 0), c + QPoint(0, -110), c + QPoint(0, 110)};
    const auto brightness = [w, &spots] {
        const QImage screen = w->screen()->grabWindow(0).toImage();
        int sum = 0;
        for (const QPoint& p : spots)
            sum += QColor(screen.pixel(p)).lightness();
        return sum;
    };
    const int before = brightness();
    ASSERT_GT(before, 4 * 10) << "the view is black already";

    HandFrameSnapshot low;
    low.hand = 0;
    low.batteryPercent = 15.f;
    w->onStatusFrame(low);
    w->refreshStatus();
    LowBatteryOverlay* card = w->lowBatteryOverlay();
    ASSERT_TRUE(card->isVisible());
    spinFor(300);
    look(w, QStringLiteral("02b_low_battery"));
    EXPECT_FALSE(card->isWindow());
    EXPECT_TRUE(viewRect.contains(QRect(card->mapToGlobal(QPoint(0, 0)), card->size())));
    EXPECT_GT(brightness(), before / 2) << "the view around the card went dark";
    // The card's own pixels are the card's, above the view.
    const QImage shot = w->screen()->grabWindow(0).toImage();
    EXPECT_EQ(QColor(shot.pixel(card->mapToGlobal(QPoint(card->width() / 2, 100)))), QColor(43, 43, 43));

    QWindow* canvas = viewWindow(w);
    ASSERT_NE(canvas, nullptr);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->mapFromGlobal(spots[0]));
    EXPECT_FALSE(card->isVisible());
}

bool windowManaged() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void maximise(QWidget* w)
{
    w->showMaximized();
    const QRect screen = w->screen()->availableGeometry();
    // The window manager maximises it; the frame then fills the screen.
    waitUntil([w, screen] { return w->isMaximized() && w->frameGeometry().width() >= screen.width() - 2; }, 5000);
    spinFor(300);
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!windowManaged())
            GTEST_SKIP() << "needs a display with a window manager (tests/ui/at_screen.sh)";
    }
};

TEST_F(LayoutTest, everyTabPageAndDialog_fitsTheScreenMaximised)
{
    SimGloveSet sims({"left", "right"});
    ASSERT_TRUE(sims.started()) << qPrintable(sims.failedLinks());
    WindowRig rig(QStringLiteral("layout"));
    MainWindow* w = rig.window.get();
    AppController& c = *rig.controller;
    maximise(w);
    ASSERT_TRUE(w->isMaximized());
    const QRect screen = w->screen()->availableGeometry();
    look(w, QStringLiteral("01_idle"));

    RunPage* page = w->runPage();
    page->topologyCombo()->setCurrentIndex(page->topologyCombo()->findData(kTopologyTwoGloves));
    page->port1Combo()->setCurrentText(sims.paths[0]);
    page->port2Combo()->setCurrentText(sims.paths[1]);
    page->userRow()->userCombo()->setEditText(QStringLiteral("tester"));
    page->userRow()->loginButton()->click();
    page->startButton()->click();
    ASSERT_TRUE(waitUntil([&c] { return c.state().running && c.state().framesSeen; }, 30000));
    spinFor(1200);
    look(w, QStringLiteral("02_live"));
    expectGridsUncut(w);

    // Each run-page tab keeps the window maximised and its controls reachable.
    const char* const tabNames[] = {"03_tab_run", "04_tab_calibration", "05_tab_config", "06_tab_extension"};
    for (int i = 0; i < page->tabs()->count(); ++i) {
        page->tabs()->setCurrentIndex(i);
        spinFor(300);
        EXPECT_TRUE(w->isMaximized()) << tabNames[i];
        EXPECT_LE(w->minimumSizeHint().height(), screen.height()) << tabNames[i];
        EXPECT_LE(w->minimumSizeHint().width(), screen.width()) << tabNames[i];
        look(w, QString::fromLatin1(tabNames[i]));
    }
    page->tabs()->setCurrentIndex(0);

    // The transport bar leaves the status dock the width its content needs.
    const int dockBefore = w->statusDock()->width();
    c.setTransportBarVisible(true);
    spinFor(300);
    EXPECT_GE(w->statusDock()->width(), std::min(dockBefore, w->statusPanel()->minimumSizeHint().width()));
    expectGridsUncut(w);
    look(w, QStringLiteral("07_transport_bar"));
    // So does the timing line over the view, with the bar shown too.
    c.setShowTotalTiming(true);
    c.setShowModuleTimings(true);
    spinFor(1500);
    EXPECT_TRUE(w->isMaximized());
    expectGridsUncut(w);
    look(w, QStringLiteral("08_timing_line"));
    c.setShowTotalTiming(false);
    c.setShowModuleTimings(false);
    c.setTransportBarVisible(false);

    // Dialogs.
    c.requestSettings();
    SettingsDialog* settings = w->settingsDialog();
    ASSERT_TRUE(waitUntil([settings] { return settings->isVisible(); }, 3000));
    for (int row = 0; row < settings->navigation()->count(); ++row) {
        settings->navigation()->setCurrentRow(row);
        look(settings, QStringLiteral("10_settings_page%1").arg(row));
    }
    settings->hide();

    w->showAbout();
    AboutDialog* about = w->aboutDialog();
    ASSERT_TRUE(about && waitUntil([about] { return about->isVisible(); }, 3000));
    spinFor(1500);   // the hardware answers fill it
    for (int row = 0; row < about->pageList()->count(); ++row) {
        about->pageList()->setCurrentRow(row);
        look(about, QStringLiteral("11_about_page%1").arg(row));
    }
    about->hide();

    // Qt's own dialogs speak Chinese: the folder chooser and a message box.
    QFileDialog chooser(w, QStringLiteral("选择回放会话目录（CSV）"), QDir::homePath());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    look(&chooser, QStringLiteral("14_folder_chooser"));
    chooser.hide();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("录制"), QStringLiteral("请先在设置中配置存储目录。"),
                    QMessageBox::Ok | QMessageBox::Cancel, w);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    look(&box, QStringLiteral("15_message_box"));
    box.hide();

    {
        QSettings s;
        s.setValue(QStringLiteral("developer/password"), QStringLiteral("dev"));
    }
    rig.prompts.passwords.push_back({true, QStringLiteral("dev")});
    w->openDeveloperConfig();
    AdvancedConfigDialog* dev = w->developerDialog();
    ASSERT_TRUE(waitUntil([dev] { return dev->isVisible(); }, 3000));
    for (int i = 0; i < dev->tabs()->count(); ++i) {
        dev->tabs()->setCurrentIndex(i);
        look(dev, QStringLiteral("12_developer_tab%1").arg(i));
    }
    dev->hide();

    // The calibration guide as a calibration shows it.
    page->tabs()->setCurrentIndex(1);
    emit c.calibGuideChanged(QStringLiteral("open_static"), QStringLiteral("平放静止"),
                             QStringLiteral("手掌平放，五指并拢伸直。不要移动手指。"), QString(),
                             QStringLiteral("准备：平放静止 — 3 秒后开始"), true, false);
    auto* guide = w->findChild<CalibGuideDialog*>();
    ASSERT_TRUE(guide && waitUntil([guide] { return guide->isVisible(); }, 3000));
    look(guide, QStringLiteral("13_calibration_guide"));
    guide->hideGuide();
    page->tabs()->setCurrentIndex(0);

    // The gloves' own readings (full) would replace the low one at the next refresh.
    QObject::disconnect(&c, &AppController::statusFrame, w, nullptr);
    expectLowBatteryCardLeavesTheViewVisible(w);
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return orv::uitest::runUiTests(argc, argv);
}
