// The run page and the top bar in the real window: the run log follows its
// newest line after a hidden start unless the user scrolled up, the help
// button says when no browser opens, and long port paths show their ends.
#include "PathComboBox.h"
#include "RunPage.h"
#include "WindowRig.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <utility>

namespace orv::uitest {
namespace {

// Lines that come while the window is hidden (a fresh start) leave the log
// at its newest line once shown; a user who scrolled up stays where he is
// until he scrolls back down.
TEST(RunLog, newestLineFollowedFromAFreshStartUnlessTheUserScrolledUp)
{
    WindowRig rig(QStringLiteral("logfollow"));
    MainWindow* w = rig.window.get();
    RunPage* page = w->runPage();
    w->hide();
    page->runLog()->clear();
    for (int i = 0; i < 200; ++i)
        page->appendLog(QStringLiteral("启动行 %1").arg(i));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    QScrollBar* bar = page->runLog()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    page->appendLog(QStringLiteral("新的一行"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(3);   // the user reads older lines
    for (int i = 0; i < 20; ++i)
        page->appendLog(QStringLiteral("后来的行 %1").arg(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 3);

    bar->setValue(bar->maximum());   // and scrolls back to the end
    page->appendLog(QStringLiteral("最后一行"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The help button opens the documentation page; where no browser starts,
// the run log and a message say so and give the address.
TEST(HelpButton, noBrowser_saysSoInTheRunLogAndAMessage)
{
    WindowRig rig(QStringLiteral("help"));
    QToolButton* help = nullptr;
    for (QToolButton* b : rig.window->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("帮助"))
            help = b;
    ASSERT_NE(help, nullptr);
    help->click();
    ASSERT_EQ(rig.prompts.shown.size(), 1) << qPrintable(rig.prompts.shown.join('\n'));
    EXPECT_TRUE(rig.prompts.shown[0].startsWith(QStringLiteral("url|https://")));
    const QString url = rig.prompts.shown[0].mid(4);
    EXPECT_FALSE(rig.window->runPage()->runLog()->toPlainText().contains(QStringLiteral("浏览器")));

    rig.prompts.shown.clear();
    rig.prompts.browserOpens = false;
    help->click();
    ASSERT_EQ(rig.prompts.shown.size(), 2) << qPrintable(rig.prompts.shown.join('\n'));
    EXPECT_TRUE(rig.prompts.shown[1].startsWith(QStringLiteral("warning|帮助|")));
    EXPECT_TRUE(rig.prompts.shown[1].contains(url));
    const QString log = rig.window->runPage()->runLog()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("无法打开帮助页面")) && log.contains(url)) << qPrintable(log);
}

// Two long device paths that differ only at the end: each port box shows the
// end of its path, so left and right read differently, and the whole path as
// its tooltip.
TEST(PortBoxes, longPathsThatDifferAtTheEnd_showTheirEndsAndTheWholePathAsTooltip)
{
    WindowRig rig(QStringLiteral("ports"));
    RunPage* page = rig.window->runPage();
    page->topologyCombo()->setCurrentIndex(page->topologyCombo()->findData(kTopologyTwoGloves));
    const QString stem = QStringLiteral("/dev/serial/by-id/usb-Velantro_Orvelle_Wireless_Receiver_0A1B2C3D4E5F_");
    const QString left = stem + QStringLiteral("Left");
    const QString right = stem + QStringLiteral("Right");
    page->setPorts({left, right});
    page->port1Combo()->setCurrentText(left);
    page->port2Combo()->setCurrentText(right);
    QCoreApplication::processEvents();
    auto* box1 = dynamic_cast<PathComboBox*>(page->port1Combo());
    auto* box2 = dynamic_cast<PathComboBox*>(page->port2Combo());
    ASSERT_TRUE(box1 && box2);
    ASSERT_LT(box1->width(), box1->fontMetrics().horizontalAdvance(left)) << "the path fits: nothing to show";
    for (auto [box, path] : {std::pair{box1, left}, std::pair{box2, right}}) {
        const QString shown = box->shownText();
        EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << qPrintable(shown);
        EXPECT_TRUE(path.endsWith(shown.mid(1))) << qPrintable(shown);
        EXPECT_TRUE(shown.endsWith(path == left ? QStringLiteral("E5F_Left") : QStringLiteral("E5F_Right")))
            << qPrintable(shown);
        EXPECT_EQ(box->toolTip(), path);
    }
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
