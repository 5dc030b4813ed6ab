// The about dialog on its own, offscreen: the value formats and the tone
// tables as tables of hand-built HardwareDeviceInfo records and inputs, and
// what a fresh dialog, an answer with an absent node and the status setters
// show.
#include "AboutDialog.h"
#include "HandWorker.h"
#include "UiTestSupport.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include <cstring>

namespace orv::uitest {
namespace {

// The value is looked at before the absent flag: a non-zero value is printed even for an absent
// node, and the flag merely chooses between the two texts for zero.
TEST(AboutFormats, serialFaultCodeAndVersion_readAsTheTableSays)
{
    struct SerialCase {
        std::uint32_t words[3];
        bool absent;
        const char* text;
    };
    // The three words are printed in order, each as eight upper-case hex digits with leading
    // zeros, so 0x10 reads 00000010. A serial counts as missing just when all three words are
    // zero.
    const SerialCase serials[] = {
        {{0x12AB, 0, 0xFFFFFFFF}, false, "000012AB-00000000-FFFFFFFF"},
        {{0, 0, 1}, true, "00000000-00000000-00000001"},   // any non-zero word is a serial
        {{0xabcdef01u, 0x10, 0x0}, false, "ABCDEF01-00000010-00000000"},
        {{0, 0, 0}, true, "未连接"},
        {{0, 0, 0}, false, "未获取"},
    };
    for (const SerialCase& c : serials)
        EXPECT_EQ(AboutDialog::formatSerial(c.words, c.absent), QString::fromUtf8(c.text)) << c.text;

    // Zero is a real answer for a fault code, so it is printed as a number and the function takes
    // no absent flag.
    const std::pair<std::uint32_t, const char*> faults[] = {
        {0, "0x00000000"}, {31, "0x0000001F"}, {0xDEADBEEFu, "0xDEADBEEF"}, {0xFFFFFFFFu, "0xFFFFFFFF"}};
    for (const auto& [code, text] : faults)
        EXPECT_EQ(AboutDialog::formatFaultCode(code), QString::fromLatin1(text)) << text;

    struct VersionCase {
        std::uint32_t value;
        bool absent;
        const char* text;
    };
    // Versions are plain decimal. The row with 0x80000000 sets the top bit and the absent flag
    // together: it must read neither as a negative number nor as a missing node.
    const VersionCase versions[] = {
        {20104, false, "20104"},
        {0xFFFFFFFFu, false, "4294967295"},   // unsigned, never negative
        {0x80000000u, true, "2147483648"},
        {0, true, "未连接"},
        {0, false, "未获取"},
    };
    for (const VersionCase& c : versions)
        EXPECT_EQ(AboutDialog::formatVersion(c.value, c.absent), QString::fromUtf8(c.text)) << c.text;
}

// Tones 1, 2 and 3 have colours of their own; 0, 4 and -1 must all give the same grey, so a number
// outside the table falls back and does not fail. Status and badge use different shades for the
// same tone.
TEST(AboutTones, statusAndBadgeFamilies_carryTheirColoursRadiusAndPadding)
{
    struct ToneCase {
        int tone;
        const char* status[3];
        const char* badge[3];
    };
    const ToneCase cases[] = {
        {1, {"#af601a", "#fef5e7", "#f8c471"}, {"#9a7d0a", "#fcf3cf", "#f7dc6f"}},
        {2, {"#1e8449", "#eafaf1", "#82e0aa"}, {"#117a65", "#e8f8f5", "#76d7c4"}},
        {3, {"#7b241c", "#fdedec", "#f5b7b1"}, {"#922b21", "#fdecea", "#f1948a"}},
        {0, {"#5d6d7e", "#f4f6f7", "#d5dbdb"}, {"#566573", "#f8f9f9", "#d7dbdd"}},
        {4, {"#5d6d7e", "#f4f6f7", "#d5dbdb"}, {"#566573", "#f8f9f9", "#d7dbdd"}},
        {-1, {"#5d6d7e", "#f4f6f7", "#d5dbdb"}, {"#566573", "#f8f9f9", "#d7dbdd"}},
    };
    // Builds the whole expected style sheet, and the comparison is on the full string, so a
    // changed space or order of properties fails too. The three colours are text, background and
    // border; taking the array by reference makes the compiler check that there are three.
    auto style = [](const char* const (&c)[3], const char* radius, const char* padding) {
        return QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: %4; "
                              "padding: %5; font-weight: 600; }")
            .arg(QLatin1String(c[0]), QLatin1String(c[1]), QLatin1String(c[2]), QLatin1String(radius),
                 QLatin1String(padding));
    };
    // One label serves all rows, so each call has to replace the style left by the call before it;
    // appended rules would break the comparison.
    QLabel label;
    for (const ToneCase& c : cases) {
        AboutDialog::applyStatusTone(&label, c.tone);
        EXPECT_EQ(label.styleSheet(), style(c.status, "10px", "8px 12px")) << "status tone " << c.tone;
        AboutDialog::applyBadgeTone(&label, c.tone);
        EXPECT_EQ(label.styleSheet(), style(c.badge, "9px", "4px 10px")) << "badge tone " << c.tone;
    }
    // Nothing is checked after these calls: it is enough that they return.
    AboutDialog::applyStatusTone(nullptr, 2);   // a null widget is left alone
    AboutDialog::applyBadgeTone(nullptr, 2);
    AboutDialog::applyButtonTone(nullptr, true);
}

// The state before a query has run. The fault codes already read as zero, whereas the badges say
// that nothing has been fetched.
TEST(AboutDialogView, freshDialog_showsHostPageNotRunningHandsAndZeroFaultCodes)
{
    AboutDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("关于"));
    EXPECT_EQ(d.pageStack()->currentIndex(), 0);
    // Choosing a row in the list must turn the page in the stack; the test never sets the stack
    // itself.
    d.pageList()->setCurrentRow(1);
    EXPECT_EQ(d.pageStack()->currentIndex(), 1);
    EXPECT_EQ(d.panel(0).status->text(), QStringLiteral("左手未运行"));
    EXPECT_EQ(d.panel(1).status->text(), QStringLiteral("右手未运行"));
    for (int hand = 0; hand < 2; ++hand) {
        const HandHardwarePanel& p = d.panel(hand);
        // The grey of status tone 0: a hand that is not running is shown as neutral, not as an
        // error.
        EXPECT_TRUE(p.status->styleSheet().contains(QLatin1String("#5d6d7e")));
        EXPECT_EQ(p.mainFaultCode->text(), QStringLiteral("0x00000000"));
        for (const HardwareNodeLabels& n : p.nodes) {
            EXPECT_EQ(n.faultCode->text(), QStringLiteral("0x00000000"));
            EXPECT_EQ(n.badge->text(), QStringLiteral("未获取"));
        }
    }
    EXPECT_EQ(d.queryButton()->text(), QStringLiteral("获取信息"));
    EXPECT_EQ(d.queryButton()->minimumHeight(), 38);
    // Nodes 0 to 4 come first and the forearm is the last, index 5, which the absent-node case
    // below relies on.
    EXPECT_EQ(d.panel(0).nodes[5].group->title(), QStringLiteral("小臂"));
}

// Nodes 0 to 4 carry a serial and versions, node 5 just a fault code. A fault code alone does not
// make a node connected, so the count is 5 of 6.
TEST(AboutDialogView, answerWithoutForearm_countsFiveNodesAndMarksTheForearmAbsent)
{
    HardwareDeviceInfo info;
    info.mainSoftwareVersion = 0xFFFFFFFFu;
    info.mainHardwareVersion = 0;
    // Five bytes are a space, the three characters of the tag and the closing zero. The label must
    // show the text trimmed, with the tag as plain characters.
    std::memcpy(info.mainBaseBoardVersion, " <b>\0", 5);   // device text, never rich text
    // 2 is not a known hand type, so the field falls back to the not-fetched text, although the
    // answer itself goes to the left panel.
    info.handType = 2;
    info.mainSerial[0] = 0x12AB;
    info.mainSerial[2] = 0xFFFFFFFF;
    info.mainFaultCode = 31;
    for (int i = 0; i < 5; ++i) {
        // Only the middle word is filled, which is enough for a serial; node 0 reads
        // 00000000-00000100-00000000.
        info.nodeUid[i][1] = 0x100u + std::uint32_t(i);
        info.nodeSoftwareVersion[i] = 10300;
        // Node 4 lacks its board version but is otherwise present. That one field must say not
        // fetched, not disconnected, and the badge stays online.
        info.nodeBaseBoardVersion[i] = i == 4 ? 0 : 102;
    }
    info.nodeFaultCode[5] = 7;

    AboutDialog d;
    d.applyHardwareInfo(7, info);   // any hand but 1 is the left one
    const HandHardwarePanel& p = d.panel(0);
    EXPECT_EQ(p.status->text(), QStringLiteral("查询完成：已连接 5/6 个节点"));
    EXPECT_TRUE(p.status->styleSheet().contains(QLatin1String("#1e8449")));
    EXPECT_EQ(p.mainSoftwareVersion->text(), QStringLiteral("4294967295"));
    EXPECT_EQ(p.mainHardwareVersion->text(), QStringLiteral("未获取"));
    EXPECT_EQ(p.mainBaseBoardVersion->text(), QStringLiteral("<b>"));
    EXPECT_EQ(p.mainBaseBoardVersion->textFormat(), Qt::PlainText);
    EXPECT_EQ(p.handType->text(), QStringLiteral("未获取"));
    EXPECT_EQ(p.mainSerial->text(), QStringLiteral("000012AB-00000000-FFFFFFFF"));
    EXPECT_EQ(p.mainFaultCode->text(), QStringLiteral("0x0000001F"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.nodes[i].badge->text(), QStringLiteral("在线"));
        EXPECT_TRUE(p.nodes[i].badge->styleSheet().contains(QLatin1String("#117a65")));
        EXPECT_EQ(p.nodes[i].softwareVersion->text(), QStringLiteral("10300"));
        EXPECT_EQ(p.nodes[i].hardwareVersion->text(), QStringLiteral("未获取"));
    }
    EXPECT_EQ(p.nodes[4].baseBoardVersion->text(), QStringLiteral("未获取"));
    EXPECT_EQ(p.nodes[0].serial->text(), QStringLiteral("00000000-00000100-00000000"));
    const HardwareNodeLabels& forearm = p.nodes[5];
    EXPECT_EQ(forearm.badge->text(), QStringLiteral("未连接"));
    EXPECT_TRUE(forearm.badge->styleSheet().contains(QLatin1String("#922b21")));
    // On an absent node the empty fields take the disconnected text, where the same zero on an
    // online node reads as not fetched.
    for (QLabel* l : {forearm.softwareVersion, forearm.hardwareVersion, forearm.baseBoardVersion, forearm.serial})
        EXPECT_EQ(l->text(), QStringLiteral("未连接"));
    // The fault code keeps its number even here, since it has no text for a missing value.
    EXPECT_EQ(forearm.faultCode->text(), QStringLiteral("0x00000007"));
    EXPECT_EQ(d.panel(1).status->text(), QStringLiteral("右手未运行")) << "the right panel is untouched";

    // Hand type 1 is the right hand, and hand index 1 sends the answer to the right panel.
    info.handType = 1;
    d.applyHardwareInfo(1, info);
    EXPECT_EQ(d.panel(1).handType->text(), QStringLiteral("右手"));
}

TEST(AboutDialogView, setters_trimFallBackAndToneAsTheCallerAsks)
{
    AboutDialog d;
    // Outer spaces are cut first, so a text of spaces ends up empty and gets the same fallback as
    // a null string.
    d.setHostInfo(QStringLiteral(" 0.1.0 "), QStringLiteral("   "), QStringLiteral("2026-12-26 22:30:05"),
                  QString());
    EXPECT_EQ(d.appVersionLabel()->text(), QStringLiteral("0.1.0"));
    EXPECT_EQ(d.libraryVersionsLabel()->text(), QStringLiteral("未获取"));
    EXPECT_EQ(d.revisionLabel()->text(), QStringLiteral("未获取"));
    EXPECT_EQ(d.libraryVersionsLabel()->textFormat(), Qt::PlainText);

    // The flag picks the tone independently of the text: false gives the red of tone 3, even with
    // the fallback text.
    d.setQueryStatus(QStringLiteral("  "), false);
    EXPECT_EQ(d.queryStatusLabel()->text(), QStringLiteral("未获取"));
    EXPECT_TRUE(d.queryStatusLabel()->styleSheet().contains(QLatin1String("#7b241c")));
    EXPECT_EQ(d.queryStatusLabel()->textFormat(), Qt::PlainText);

    // Going busy recolours the status line but keeps its words, so a caller that wants a progress
    // text has to set it separately.
    d.setQueryBusy(true);
    EXPECT_FALSE(d.queryButton()->isEnabled());
    EXPECT_EQ(d.queryButton()->text(), QStringLiteral("获取中..."));
    EXPECT_TRUE(d.queryButton()->styleSheet().contains(QLatin1String("#f39c12")));
    EXPECT_EQ(d.queryStatusLabel()->text(), QStringLiteral("未获取")) << "busy keeps the text";
    EXPECT_TRUE(d.queryStatusLabel()->styleSheet().contains(QLatin1String("#af601a")));
    // Going idle restores the button alone. The status line stays in the busy colour until
    // setQueryStatus gives it the tone of the result.
    d.setQueryBusy(false);
    EXPECT_TRUE(d.queryButton()->isEnabled());
    EXPECT_EQ(d.queryButton()->text(), QStringLiteral("获取信息"));
    EXPECT_TRUE(d.queryStatusLabel()->styleSheet().contains(QLatin1String("#af601a"))) << "idle keeps the style";
    d.setQueryStatus(QStringLiteral("硬件信息已更新。"), true);
    EXPECT_TRUE(d.queryStatusLabel()->styleSheet().contains(QLatin1String("#1e8449")));

    // A message for a hand also puts the node badges in the neutral state, so they do not go on
    // showing an older answer.
    d.setHandMessage(1, QStringLiteral("未连接"));
    EXPECT_EQ(d.panel(1).status->text(), QStringLiteral("未连接"));
    EXPECT_EQ(d.panel(1).nodes[0].badge->text(), QStringLiteral("未获取"));
    EXPECT_TRUE(d.panel(1).nodes[0].badge->styleSheet().contains(QLatin1String("#566573")));

    // isVisible() needs the dialog shown and the hardware page in front; otherwise the right panel
    // would count as hidden too.
    d.show();
    d.pageList()->setCurrentRow(1);
    // As with applyHardwareInfo, an index other than 1 means the left hand.
    d.setHandPanelVisible(7, false);
    EXPECT_FALSE(d.panel(0).group->isVisible());
    EXPECT_TRUE(d.panel(1).group->isVisible());

    int clicks = 0;
    QObject::connect(&d, &AboutDialog::hardwareRefreshRequested, [&clicks] { ++clicks; });
    // Nobody puts the dialog into its busy state here, so the button stays enabled and both
    // presses give a signal. Repeats are held off by setQueryBusy(true), which disables the
    // button.
    d.queryButton()->click();
    d.queryButton()->click();
    EXPECT_EQ(clicks, 2);
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    // runUiTests creates the QApplication before the tests run; the widgets built in them could
    // not exist without it.
    return orv::uitest::runUiTests(argc, argv);
}
