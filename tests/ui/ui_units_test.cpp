// The window's pure pieces and single widgets, offscreen with temporary
// settings: battery quantisation and warning states, the time and cell
// formats, the status panel's throttle on an injected steady clock, the
// transport bar's labels, the send-rate parser and the resources every widget
// and the style sheet name.
#include "AppState.h"
#include "AppStyleSheet.h"
#include "BatteryWarning.h"
#include "CapturePlaybackWidget.h"
#include "LowBatteryOverlay.h"
#include "OutputStatusLine.h"
#include "SendRateValidator.h"
#include "SettingsDialog.h"
#include "StatusDisplayPanel.h"
#include "StatusGrid.h"
#include "UdpModeLabels.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

namespace orv {
namespace {

// A shown value of -1 means nothing is displayed yet, so the reading is rounded plainly: 94 gives
// 90, 95 gives 100. With a value on display, that value holds until the reading is ten points away
// from it: against 60, readings 52 and 51 keep 60, while 50 and 70 move it. Readings outside 0 to
// 100 are clamped, so -5 gives 0 and 130 gives 100.
TEST(BatteryQuantize, tableOfReadings_roundsToTensWithTenPointHysteresis)
{
    struct Case {
        int percent, shown, expected;
    } cases[] = {
        {57, -1, 60}, {52, 60, 60}, {50, 60, 50}, {94, -1, 90}, {95, -1, 100}, {70, 60, 70},
        {51, 60, 60}, {-5, -1, 0},  {130, -1, 100}, {100, 90, 100}, {4, -1, 0}, {5, -1, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quantizeBatteryPercent(c.percent, c.shown), c.expected) << c.percent << " shown " << c.shown;
}

// Checks that BatteryWarning itself remembers what it last displayed. Taken alone, 52 would round
// to 50; it reads 60 here only because the first update put 60 on display and 52 is just eight
// points away. The reading 50 is the first that is ten points off.
TEST(BatteryWarning, successiveReadings_displaySixtyUntilTheStepReachesTen)
{
    BatteryWarning w;
    int shown[4];
    const float readings[4] = {57.f, 55.f, 52.f, 50.f};
    for (int i = 0; i < 4; ++i) {
        w.setReading(0, readings[i]);
        // The two flags say whether the left and the right hand run. Each reading needs its own
        // update, because the displayed value carries over from one update to the next.
        shown[i] = w.update(true, false).left;
    }
    EXPECT_EQ(shown[0], 60);
    EXPECT_EQ(shown[1], 60);
    EXPECT_EQ(shown[2], 60);
    EXPECT_EQ(shown[3], 50);
}

// A charge of exactly 0 counts as "not known yet" rather than as an empty battery, so it raises
// neither the overlay nor the bar. The right hand's 15 would be low, but the second update flag is
// false and a hand that does not run is ignored.
TEST(BatteryWarning, zeroPercentOrStoppedHand_isNoReadingAndNeverLow)
{
    BatteryWarning w;
    w.setReading(0, 0.f);
    w.setReading(1, 15.f);
    BatteryWarning::Display d = w.update(true, false);
    EXPECT_FALSE(d.leftValid);
    EXPECT_FALSE(d.rightValid);   // its hand does not run
    EXPECT_FALSE(d.overlayVisible);
    EXPECT_FALSE(d.barVisible);
    // NaN is treated like 0 even with both hands running, so it must not reach the rounding or a
    // low-level comparison.
    w.setReading(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(w.update(true, true).leftValid);
}

// A dismissal covers the low state it was given for, not later ones. State 1 (left low) is
// dismissed, then the right glove drops too and state 3 (both low) brings the overlay back.
// Dismissing state 3 leaves no wider state that could show it again.
TEST(BatteryWarning, dismissedLeftWarning_returnsWhenBothGlovesGetLow)
{
    BatteryWarning w;
    w.setReading(0, 20.f);
    w.setReading(1, 80.f);
    BatteryWarning::Display d = w.update(true, true);
    EXPECT_TRUE(d.overlayVisible);
    EXPECT_EQ(d.lowState, 1);
    EXPECT_EQ(d.overlayPercent, 20);
    w.dismiss();
    EXPECT_FALSE(w.update(true, true).overlayVisible);
    w.setReading(1, 19.f);
    d = w.update(true, true);
    EXPECT_TRUE(d.overlayVisible);
    EXPECT_EQ(d.lowState, 3);
    // The percentage is the quantised one: 19 is far from the 80 shown before, so it rounds to 20,
    // equal to the left glove's value.
    EXPECT_EQ(d.overlayPercent, 20);
    w.dismiss();
    w.setReading(1, 11.f);
    EXPECT_FALSE(w.update(true, true).overlayVisible);   // both dismissed silences all
    // Once shown, the bar stays when the session stops.
    w.forgetReadings();
    // With the readings forgotten and both hands stopped, the overlay is gone and the left value
    // is invalid, yet the bar keeps its place.
    d = w.update(false, false);
    EXPECT_TRUE(d.barVisible);
    EXPECT_FALSE(d.leftValid);
    EXPECT_FALSE(d.overlayVisible);
}

// The card is 420 x 148 and centred in the overlay: x is (1000 - 420) / 2 = 290 and y is (600 -
// 148) / 2 = 226. This overlay fills more than the card, so a click can land beside the card and
// still reach the widget.
TEST(LowBatteryCard, geometryAndClicks_dismissOnlyOnTheCloseCircleOrBesideTheCard)
{
    LowBatteryOverlay overlay;
    overlay.resize(1000, 600);
    EXPECT_EQ(overlay.cardRect(), QRect(290, 226, 420, 148));
    // QRect's right() and bottom() name the last pixel inside: 290 + 420 - 1 = 709 and 226 + 148 -
    // 1 = 373.
    EXPECT_EQ(overlay.cardRect().right(), 709);
    EXPECT_EQ(overlay.cardRect().bottom(), 373);
    EXPECT_EQ(overlay.closeButtonRect(), QRect(681, 234, 20, 20));
    int dismissed = 0;
    overlay.onDismiss = [&dismissed] { ++dismissed; };
    overlay.show();
    // The third value is the running total of dismissals, not the result of one click, so the
    // order of the rows matters. A row that repeats the previous total is a click that must do
    // nothing.
    const std::tuple<QPoint, Qt::MouseButton, int> clicks[] = {
        {{10, 10}, Qt::LeftButton, 1},
        {{400, 300}, Qt::LeftButton, 1},    // inside the card
        {{10, 10}, Qt::RightButton, 1},
        {{690, 244}, Qt::LeftButton, 2},    // the close circle
    };
    for (const auto& [pos, button, expected] : clicks) {
        QTest::mouseClick(&overlay, button, {}, pos);
        EXPECT_EQ(dismissed, expected) << pos.x() << "," << pos.y();
    }
    overlay.setState(3, 10);
    EXPECT_EQ(overlay.kind(), 3);
    EXPECT_EQ(overlay.level(), 10);
}

// Minutes never roll over into hours, so 75 minutes reads 75:00.000. 83456 ms splits into 1
// minute, 23 seconds and 456 ms, and a negative time is shown as zero.
TEST(PlaybackTime, tableOfMilliseconds_readsMinutesSecondsMillis)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00.000"},          {83456, "01:23.456"},    {62 * 60000 + 3456, "62:03.456"},
        {75 * 60000, "75:00.000"}, {999, "00:00.999"},      {59999, "00:59.999"},
        {-20, "00:00.000"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(formatPlaybackTime(ms), QString::fromLatin1(text)) << ms;
}

// Sets the validity flags only; a test then fills in the values it needs or clears a single flag.
// Without these flags the grids print dashes, whatever numbers the snapshot holds.
HandFrameSnapshot validFrame()
{
    HandFrameSnapshot s;
    for (int i = 0; i < 6; ++i) {
        s.sensorValid[i] = 1;
        s.imuValid[i] = 1;
    }
    s.ikValid = 1;
    s.forearmValid = 1;
    return s;
}

// The line is 28 bytes long: three fields of eight characters with two blanks between neighbours,
// 3 * 8 + 2 * 2. The fixed width keeps the columns in place when a sign or another digit appears.
TEST(StatusGrid, imuLine_holdsThreeRightAlignedFieldsOfEight)
{
    StatusGrid g(StatusGridKind::FingertipImu, nullptr);
    HandFrameSnapshot s = validFrame();
    s.imuGyroDps[0][0] = 1.f;
    s.imuGyroDps[0][1] = -2.5f;
    s.imuGyroDps[0][2] = 100.f;
    // The return value tells whether the displayed content changed. The same snapshot given again
    // returns false, while clearing one validity flag returns true.
    EXPECT_TRUE(g.setSnapshot(s));
    EXPECT_EQ(g.gyroText(0), QByteArray("    1.00     -2.50    100.00"));
    EXPECT_EQ(g.gyroText(0).size(), 28);
    EXPECT_FALSE(g.setSnapshot(s));   // nothing changed: no repaint asked
    s.imuValid[0] = 0;
    EXPECT_TRUE(g.setSnapshot(s));
    EXPECT_EQ(g.gyroText(0), QByteArray("---"));
}

// Covers unit, column order and fallback of each numeric grid. Positions are stored in metres and
// shown in millimetres, so 0.0123 reads 12.3. Coil orientation is stored as roll, pitch, yaw but
// shown as yaw, pitch, roll. Joint position x, y, z is shown as -x, z, y, so (0.01, 0.02, 0.03)
// reads -10.0, 30.0, 20.0.
TEST(StatusGrid, numberCells_tableOfKindsAndValues)
{
    HandFrameSnapshot s = validFrame();
    s.sensorPos[0][0] = 0.0123f;
    s.sensorPos[0][1] = -0.005f;
    s.sensorPos[0][2] = 0.2f;
    s.sensorEulerDeg[1][0] = 1.f;   // roll
    s.sensorEulerDeg[1][1] = 2.f;   // pitch
    s.sensorEulerDeg[1][2] = 3.f;   // yaw
    s.jointPos[1][0] = 0.01f;
    s.jointPos[1][1] = 0.02f;
    s.jointPos[1][2] = 0.03f;
    // 30 degrees about y on a thumb joint (row 0) and on an index joint (row 4).
    const float h = static_cast<float>(std::sin(15.0 * 3.14159265358979 / 180.0));
    // A quaternion holds half the rotation angle, hence the sine and cosine of 15 degrees for a
    // turn of 30. The real part is element 0 and the y part is element 2.
    const float w = static_cast<float>(std::cos(15.0 * 3.14159265358979 / 180.0));
    // Row r of a joint grid shows joint r + 1, so joints 1 and 5 appear in rows 0 and 4. The same
    // rotation shows in the first column for the thumb and in the second for the index finger, so
    // the two use different axis mappings.
    for (int j : {1, 5}) {
        s.jointQuat[j][0] = w;
        s.jointQuat[j][2] = h;
    }
    // An infinite value replaces just its own cell with dashes; the other two cells of the row
    // still read 0.0.
    s.sensorPos[2][0] = std::numeric_limits<float>::infinity();
    // In millimetres this has fifteen digits before the point, and the decimal part takes it past
    // the limit. The cell then shows dashes instead of a cut number that would look like a real
    // one.
    s.sensorPos[3][0] = 1e12f;   // does not fit its 15-byte cell
    struct Case {
        StatusGridKind kind;
        int row;
        const char* cells[3];
    } cases[] = {
        {StatusGridKind::CoilPosition, 0, {"12.3", "-5.0", "200.0"}},
        {StatusGridKind::CoilOrientation, 1, {"3.0", "2.0", "1.0"}},
        {StatusGridKind::JointPosition, 0, {"-10.0", "30.0", "20.0"}},
        {StatusGridKind::JointOrientation, 0, {"30.0", "0.0", "0.0"}},
        {StatusGridKind::JointOrientation, 4, {"0.0", "30.0", "0.0"}},
        {StatusGridKind::CoilPosition, 2, {"---", "0.0", "0.0"}},
        {StatusGridKind::CoilPosition, 3, {"---", "0.0", "0.0"}},
    };
    for (const Case& c : cases) {
        StatusGrid g(c.kind, nullptr);
        g.setSnapshot(s);
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(g.cell(c.row, col), QByteArray(c.cells[col]))
                << "kind " << static_cast<int>(c.kind) << " row " << c.row << " col " << col;
    }
    // A snapshot whose flags were never set shows dashes rather than zeros.
    HandFrameSnapshot none;
    StatusGrid g(StatusGridKind::JointPosition, nullptr);
    g.setSnapshot(none);
    EXPECT_EQ(g.cell(20, 0), QByteArray("---"));
}

// The levels change at 0.3, 0.7 and 0.85: the first two limits belong to the higher level, while
// 0.85 itself stays at level 2 and 0.851 is level 3. The comparison must be in float. As a float
// 0.7 is slightly below the double 0.7 and 0.85 slightly above the double 0.85, so double limits
// would put both on the wrong side.
TEST(StatusGrid, interferenceEdges_levelAndPercentInSinglePrecision)
{
    const std::tuple<float, int, const char*> cases[] = {
        {0.2f, 0, "20%"}, {0.5f, 1, "50%"}, {0.8f, 2, "80%"}, {0.9f, 3, "90%"},
        {0.3f, 1, "30%"}, {0.7f, 2, "70%"}, {0.85f, 2, "85%"}, {0.851f, 3, "85%"},
        {0.0f, 0, "0%"},  {1.0f, 3, "100%"},
    };
    for (const auto& [conf, level, percent] : cases) {
        StatusGrid g(StatusGridKind::Interference, nullptr);
        HandFrameSnapshot s = validFrame();
        s.magConfidence[0] = conf;
        // The status word follows this flag and not the level: it reads the same at confidence 0,
        // level 0, as at 1, level 3.
        s.magDisturbed[0] = 1;
        g.setSnapshot(s);
        EXPECT_EQ(g.level(0), level) << conf;
        EXPECT_EQ(g.percentText(0), QByteArray(percent)) << conf;
        EXPECT_EQ(g.statusText(0), QByteArray("干扰"));
        // The free function must agree with the text in the grid, so that a percentage computed
        // elsewhere matches the one painted here.
        EXPECT_EQ(QString::number(confidencePercent(conf)) + QLatin1Char('%'), QString::fromLatin1(percent));
    }
    StatusGrid g(StatusGridKind::Interference, nullptr);
    HandFrameSnapshot s = validFrame();
    // NaN gives dashes and level 0, so an unknown confidence is not coloured as a strong
    // disturbance. A sensor without valid data gets its own status word.
    s.magConfidence[1] = std::numeric_limits<float>::quiet_NaN();
    s.sensorValid[2] = 0;
    g.setSnapshot(s);
    EXPECT_EQ(g.percentText(1), QByteArray("---"));
    EXPECT_EQ(g.level(1), 0);
    EXPECT_EQ(g.statusText(2), QByteArray("无数据"));
    // Pure magnetic mode overrides the status word and the percentage. Its mark is two dashes,
    // distinct from the three that stand for a missing value.
    g.setPureMagMode(true);
    g.setSnapshot(s);
    EXPECT_EQ(g.statusText(1), QByteArray("纯磁模式"));
    EXPECT_EQ(g.percentText(1), QByteArray("--"));
}

// The limit counts bytes, not characters. Fifteen bytes hold five 3-byte characters; a sixteenth
// would be the first byte of the sixth, so the result stays at fifteen. A limit of 2 cannot hold
// even one character and gives an empty string.
TEST(StatusGrid, utf8Cut_neverSplitsACharacter)
{
    const QByteArray text = QStringLiteral("无名指小臂干扰").toUtf8();   // seven 3-byte characters
    EXPECT_EQ(fitUtf8(text, 15), QStringLiteral("无名指小臂").toUtf8());
    EXPECT_EQ(fitUtf8(text, 16), QStringLiteral("无名指小臂").toUtf8());
    EXPECT_EQ(fitUtf8(text, 2), QByteArray());
    EXPECT_EQ(fitUtf8("abc", 15), QByteArray("abc"));
}

// Headers are 24 high, and each grid starts with one group open. The IMU grid folded is 4 + 6 * 24
// = 148, and an open group adds 48. The joint grid folded is 52 + 5 * 24 = 172, and an open group
// adds 96.
TEST(StatusGrid, foldingClicks_changeHeightsAsTheGroupsDo)
{
    StatusGrid imu(StatusGridKind::FingertipImu, nullptr);
    StatusGrid joints(StatusGridKind::JointPosition, nullptr);
    EXPECT_EQ(imu.contentHeight(), 4 + 72 + 5 * 24);
    EXPECT_EQ(joints.contentHeight(), 52 + 120 + 4 * 24);
    imu.resize(300, imu.contentHeight());
    joints.resize(300, joints.contentHeight());
    QTest::mouseClick(&imu, Qt::LeftButton, {}, QPoint(50, 10));    // folds group 0
    EXPECT_EQ(imu.contentHeight(), 148);
    // Group 1's header is at this height only because group 0 was folded by the click before; with
    // group 0 open, y = 34 falls in its body.
    QTest::mouseClick(&imu, Qt::LeftButton, {}, QPoint(50, 34));    // group 1 header
    EXPECT_EQ(imu.contentHeight(), 196);
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(50, 36));  // folds the first finger group
    EXPECT_EQ(joints.contentHeight(), 172);
    // The first header starts at y = 26 and is 24 high, so once that group is folded the second
    // header starts at 50, and the click lands ten pixels into it.
    QTest::mouseClick(&joints, Qt::LeftButton, {}, QPoint(50, 26 + 24 + 10));   // unfolds the second
    EXPECT_EQ(joints.contentHeight(), 268);
    // The right button must not fold anything, so the height stays as it was.
    QTest::mouseClick(&joints, Qt::RightButton, {}, QPoint(50, 36));
    EXPECT_EQ(joints.contentHeight(), 268);
}

// The panel redraws at most once per 50 ms and keeps the newest frame in between. The frame at +30
// ms is held back; the one at +55 ms is shown, because the interval counts from the last frame
// shown and not from the last one received.
TEST(StatusPanel, framesInsideFiftyMilliseconds_areStoredNotShown)
{
    StatusDisplayPanel panel;
    std::int64_t now = 1'000'000;
    // The panel reads the test's variable through this function, so adding to it moves the panel's
    // time without any waiting.
    panel.setClock([&now] { return now; });
    panel.resize(320, 900);
    panel.show();
    panel.setCurrentHand(0);
    HandFrameSnapshot f = validFrame();
    f.hand = 0;
    f.imuGyroDps[0][0] = 1.f;
    panel.onStatusFrame(f);
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    1.00"));
    now += 30;
    f.imuGyroDps[0][0] = 2.f;
    panel.onStatusFrame(f);
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    1.00"));
    now += 25;
    f.imuGyroDps[0][0] = 3.f;
    panel.onStatusFrame(f);
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    3.00"));
    // A clock reading that jumps far back (a wall clock set back) must not freeze the panel.
    now -= 3'600'000;
    f.imuGyroDps[0][0] = 4.f;
    panel.onStatusFrame(f);
    now += 60;
    f.imuGyroDps[0][0] = 5.f;
    panel.onStatusFrame(f);
    panel.refreshNow();
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    5.00"));

    // The other hand's frames wait for the switch.
    HandFrameSnapshot r = validFrame();
    // Frames are kept for each hand. The switch shows the stored one at once, with no new frame
    // and no advance of the clock, so it does not wait for the throttle.
    r.hand = 1;
    r.imuGyroDps[0][0] = 9.f;
    panel.onStatusFrame(r);
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    5.00"));
    panel.setCurrentHand(1);
    EXPECT_TRUE(panel.grid(0)->gyroText(0).startsWith("    9.00"));

    const float pos[3] = {0.01f, 0.02f, 0.03f};
    const float rot[4] = {1.f, 0.f, 0.f, 0.f};
    // The source position uses the same mapping as the joint positions: millimetres, in the order
    // -x, z, y. The first quaternion label shows the first component with its sign reversed.
    panel.setSourcePose(1, true, pos, rot);
    EXPECT_EQ(panel.sourcePositionLabel(0)->text(), QStringLiteral("-10.0"));
    EXPECT_EQ(panel.sourcePositionLabel(1)->text(), QStringLiteral("30.0"));
    EXPECT_EQ(panel.sourcePositionLabel(2)->text(), QStringLiteral("20.0"));
    EXPECT_EQ(panel.sourceQuatLabel(0)->text(), QStringLiteral("-1.000"));
    // A lost pose for the number that is not on display leaves the labels alone. It comes with
    // null arrays, so they must not be read here.
    panel.setSourcePose(2, false, nullptr, nullptr);
    EXPECT_EQ(panel.sourcePositionLabel(0)->text(), QStringLiteral("-10.0"));
    // The valid flag decides, not the numbers: the arrays still hold a pose, but the label changes
    // to a dash.
    panel.setSourcePose(1, false, pos, rot);
    EXPECT_EQ(panel.sourcePositionLabel(0)->text(), QStringLiteral("—"));
}

// Health is stored per hand, and the line shows the selected one. The left hand's stall arrives
// while the right is selected and leaves the text unchanged; it appears as a prefix as soon as the
// left is selected.
TEST(StatusPanel, streamHealth_showsTheSelectedHandsRatesAndStall)
{
    StatusDisplayPanel panel;
    panel.resize(320, 900);
    panel.show();
    panel.setCurrentHand(1);
    QLabel* line = panel.streamHealthLabel();
    EXPECT_EQ(line->text(), QStringLiteral("校验错误 0 包/秒 · 重同步 0 次/秒"));

    StreamHealth right;
    right.crcErrorsPerSec = 24;
    right.resyncsPerSec = 20;
    panel.setStreamHealth(1, right);
    EXPECT_EQ(line->text(), QStringLiteral("校验错误 24 包/秒 · 重同步 20 次/秒"));
    StreamHealth left;
    left.stalled = true;
    panel.setStreamHealth(0, left);
    EXPECT_EQ(line->text(), QStringLiteral("校验错误 24 包/秒 · 重同步 20 次/秒")) << "the left hand is not shown";
    panel.setCurrentHand(0);
    EXPECT_EQ(line->text(), QStringLiteral("数据流中断 · 校验错误 0 包/秒 · 重同步 0 次/秒"));
    // A default StreamHealth has no stall and zero rates, so it also removes the prefix.
    panel.setStreamHealth(0, StreamHealth{});
    EXPECT_EQ(line->text(), QStringLiteral("校验错误 0 包/秒 · 重同步 0 次/秒"));
}

// Follows the bar from idle through playback to recording. Frame indexes count from 0 and the
// label from 1, so index 9 of 10 reads 10/10 and -1, no frame yet, reads 0/10.
TEST(TransportBar, freshAndProgressAndPendingRecord_showTheirLabels)
{
    CapturePlaybackWidget bar;
    EXPECT_EQ(bar.statusText(), QStringLiteral("状态: 空闲"));
    EXPECT_EQ(bar.frameText(), QStringLiteral("0/0"));
    EXPECT_EQ(bar.timeText(), QStringLiteral("00:00.000 / 00:00.000"));
    auto* record = bar.findChild<QPushButton*>(QStringLiteral("recordButton"));
    auto* open = bar.findChild<QPushButton*>(QStringLiteral("openButton"));
    auto* play = bar.findChild<QPushButton*>(QStringLiteral("playButton"));
    ASSERT_TRUE(record && open && play);
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(play->isEnabled());

    AppState s;
    s.playbackOpen = true;
    s.playbackPath = QStringLiteral("/x");
    s.playbackCount = 10;
    s.playbackIndex = 0;
    bar.applyState(s);
    bar.setPlaybackProgress(9, 10, 900, 1000);
    EXPECT_EQ(bar.frameText(), QStringLiteral("10/10"));
    bar.setPlaybackProgress(-1, 10, 0, 1000);
    EXPECT_EQ(bar.frameText(), QStringLiteral("0/10"));
    QSignalSpy seeks(&bar, &CapturePlaybackWidget::seekRequested);
    auto* slider = bar.findChild<QSlider*>(QStringLiteral("timeline"));
    slider->setValue(4);   // not dragged: no seek
    EXPECT_EQ(seeks.count(), 0);
    // A drag is press, move, release. The whole of it must give exactly one seek, to the position
    // where the handle was let go.
    slider->setSliderDown(true);
    slider->setValue(6);
    slider->setSliderDown(false);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toInt(), 6);

    // An empty state closes the take, so the recording steps below start from an idle bar.
    bar.applyState(AppState{});
    QSignalSpy toggles(&bar, &CapturePlaybackWidget::recordToggled);
    // No new state is applied after the click, so the bar must show the recording from the click
    // alone. The frame total stays 0 until the first progress report, and a report with false
    // returns the bar to idle and releases the button.
    record->click();
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(0).toBool());
    EXPECT_EQ(bar.statusText(), QStringLiteral("状态: 录制中"));
    EXPECT_EQ(bar.frameText(), QStringLiteral("1/0"));
    bar.setRecordProgress(true, 240);
    EXPECT_EQ(bar.frameText(), QStringLiteral("1/240"));
    bar.setRecordProgress(false, 240);
    EXPECT_EQ(bar.statusText(), QStringLiteral("状态: 空闲"));
    EXPECT_FALSE(record->isChecked());
}

// The rate is limited to 1 to 240, so 300 gives 240 and 0 gives 1. The unit may be in any case and
// with or without a blank. Text without a number gives the default of 120.
TEST(SendRate, tableOfEditTexts_parsesClampsAndDefaults)
{
    QComboBox combo;
    combo.setEditable(true);
    for (int r : {120, 180, 200, 240})
        combo.addItem(QStringLiteral("%1 Hz").arg(r), r);
    const std::pair<const char*, int> cases[] = {{"90", 90}, {"300", 240}, {"0", 1}, {"75 HZ", 75},
                                                 {"75hz", 75}, {"abc", 120}, {"", 120}};
    for (const auto& [text, rate] : cases) {
        // The index has to be set before the text, since changing the index also rewrites the edit
        // text.
        combo.setCurrentIndex(-1);
        combo.setEditText(QString::fromLatin1(text));
        EXPECT_EQ(parseSendRate(&combo), rate) << text;
    }
    // Typing (or an inline completion) changes the text, not the current
    // preset: the text is what counts.
    const std::pair<const char*, int> overPreset[] = {{"77", 77}, {"240 Hz", 240}, {"180 Hz", 180}, {"", 120}};
    for (const auto& [text, rate] : overPreset) {
        // Index 1 is the 180 Hz preset. A parser that read the item's data would return 180 for
        // every row; even an emptied field must give 120 and not the preset.
        combo.setCurrentIndex(1);
        combo.setEditText(QString::fromLatin1(text));
        EXPECT_EQ(parseSendRate(&combo), rate) << text;
    }
    // A rate that matches no preset clears the selection and is written as a bare number, without
    // the unit.
    setSendRate(&combo, 150);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.currentText(), QStringLiteral("150"));
}

// A preset's text, or the inline completion's, is finished input; so is a
// bare number in range. Out of range or other text is refused.
TEST(SendRate, validatorAcceptsWhatThePresetsShow)
{
    // Intermediate lets the user go on typing: "240 H" may still become "240 Hz". Invalid blocks
    // the keystroke. The validator is stricter than parseSendRate, which turns 300 into 240 where
    // this refuses it.
    const SendRateValidator v;
    const std::pair<const char*, QValidator::State> cases[] = {
        {"240 Hz", QValidator::Acceptable}, {"240", QValidator::Acceptable}, {"75hz", QValidator::Acceptable},
        {"1", QValidator::Acceptable},      {"24", QValidator::Acceptable},  {"240 H", QValidator::Intermediate},
        {"", QValidator::Intermediate},     {"0", QValidator::Intermediate}, {"300", QValidator::Invalid},
        {"1000", QValidator::Invalid},      {"abc", QValidator::Invalid},    {"Hz", QValidator::Invalid}};
    for (const auto& [text, state] : cases) {
        QString input = QString::fromLatin1(text);
        int pos = 0;
        EXPECT_EQ(v.validate(input, pos), state) << text;
    }
}

// Levels rise with severity: 0 sending, 1 waiting or paused, 2 degraded or waiting for forearm
// data, 3 unable to send because a hand lacks forearm data.
TEST(OutputStatus, tableOfCounterDifferences_givesLineAndLevel)
{
    struct Case {
        OutputStatusInput in;
        const char* text;
        int level;
    };
    OutputStatusInput base;
    base.targetIp = QStringLiteral("127.0.0.1");
    base.targetPort = 15001;
    // Each case changes its own copy of the base input, so no row depends on the ones before it.
    auto with = [&base](auto change) {
        OutputStatusInput i = base;
        change(i);
        return i;
    };
    // In the last row the counter named drops appears as the backlog loss (3), while failed
    // appears under the label "drops" (2). The frame rate is shown there because 200 packets went
    // out for 240 frames; with 240 of each, the line leaves it out along with the zero counters.
    const Case cases[] = {
        {with([](auto&) {}), "已启用，等待采集数据…", 1},
        {with([](auto& i) { i.playbackActive = true; }), "回放中暂停", 1},
        {with([](auto& i) { i.udpMode = 3; }), "已启用，等待小臂数据…", 2},
        {with([](auto& i) { i.udpMode = 3; i.rightLacksForearm = true; }), "已启用，右手缺少小臂数据，无法发送", 3},
        {with([](auto& i) { i.udpMode = 3; i.leftLacksForearm = i.rightLacksForearm = true; }),
         "已启用，左右手缺少小臂数据，无法发送", 3},
        {with([](auto& i) { i.sent = 240; i.frames = 240; }), "发送中: VKRT v2 · 240 pkt/s · 127.0.0.1:15001", 0},
        {with([](auto& i) { i.udpMode = 4; i.sent = 200; i.frames = 240; i.drops = 3; i.failed = 2; }),
         "发送中: VKRT v3 · 200 pkt/s · 出帧 240/s · 积压丢 3 · drops 2 · 127.0.0.1:15001", 2},
    };
    for (const Case& c : cases) {
        const OutputStatus s = outputStatusLine(c.in);
        EXPECT_EQ(s.text, QString::fromUtf8(c.text));
        EXPECT_EQ(s.level, c.level) << c.text;
    }
}

// A mode number outside the known range falls back to the label of mode 0, so 9 reads the same as
// the default mode.
TEST(OutputStatus, modeLabels_shortAndFormTextsWithOutOfRangeAsZero)
{
    EXPECT_EQ(udpModeShortLabel(3), QStringLiteral("VLOR 小臂 22"));
    EXPECT_EQ(udpModeFormLabel(2), QStringLiteral("Pico：全身位姿(Mocap N4)"));
    EXPECT_EQ(udpModeShortLabel(9), QStringLiteral("VKRT v2"));
}

TEST(Resources, everyIconTheWidgetsAndTheStyleSheetName_loads)
{
    QStringList paths = {
        QStringLiteral(":/app/logo.ico"),          QStringLiteral(":/app/icons/record.svg"),
        QStringLiteral(":/app/icons/setting.svg"), QStringLiteral(":/app/icons/help.svg"),
        QStringLiteral(":/app/icons/about.svg"),   QStringLiteral(":/app/icons/start.svg"),
        QStringLiteral(":/app/icons/calib_tab.png"), QStringLiteral(":/app/icons/config_tab.svg"),
        QStringLiteral(":/app/icons/extend.svg"),
    };
    // Captures whatever stands between the brackets of url(...), unchanged, so the style sheet has
    // to name its images without quotes for the path to load.
    const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    for (auto it = url.globalMatch(appStyleSheet()); it.hasNext();)
        paths << it.next().captured(1);
    // Nine paths are listed above, so at least four must come from the style sheet. Without this
    // check, a pattern that matched nothing would let the test pass on the fixed list alone.
    EXPECT_GE(paths.size(), 13);
    for (const QString& p : paths) {
        // Reading goes through Qt's image plugins, so an absent SVG or ICO plugin fails here just
        // like an absent resource; the error string tells which it was.
        QImageReader reader(p);
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << qPrintable(p) << ": " << qPrintable(reader.errorString());
        if (!image.isNull() && p.endsWith(QLatin1String(".svg"))) {
            // Drawn on a transparent background, so the widgets can tint it.
            bool clear = false;
            // One fully transparent pixel is enough, and both loops stop at the first. An icon
            // with an opaque background has none, and tinting it would fill the whole square.
            for (int y = 0; y < image.height() && !clear; ++y)
                for (int x = 0; x < image.width() && !clear; ++x)
                    clear = image.pixelColor(x, y).alpha() == 0;
            EXPECT_TRUE(image.hasAlphaChannel() && clear) << qPrintable(p);
        }
    }
}

} // namespace
} // namespace orv

int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
