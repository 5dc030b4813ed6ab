/*
 * Turns one hand snapshot into short cached texts and paints them as a table whose shape depends
 * on the grid kind. setSnapshot formats the values and compares them with the cache; paintEvent
 * reads just the cache, so a repaint needs no snapshot. setSnapshot does not call update(), so its
 * caller has to repaint when it returns true. contentHeight, paintEvent and mousePressEvent walk
 * the same geometry (24 px rows, a 26 px header except for the IMU kind, foldable groups), so a
 * change of row size or group count has to be made in all three.
 */
#include "StatusGrid.h"

#include "QuatMath.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv {

namespace {

// The first five entries also serve as group titles of the joint grids. Those grids draw their
// forearm row separately, so the sixth entry is not used there.
const char* const kSensorRows[6] = {"拇指", "食指", "中指", "无名指", "小指", "小臂"};
// Four names per finger, so joint j of group g is entry g * 4 + j: group 2, joint 1 gives entry 9,
// the middle finger PIP. The m_cell rows of the joint grids use the same numbering.
const char* const kJointRowNames[20] = {
    "拇指 CMC", "拇指 MCP", "拇指 IP", "拇指 TIP", "食指 MCP", "食指 PIP", "食指 DIP",
    "食指 TIP", "中指 MCP", "中指 PIP", "中指 DIP", "中指 TIP", "无名指 MCP", "无名指 PIP",
    "无名指 DIP", "无名指 TIP", "小指 MCP", "小指 PIP", "小指 DIP", "小指 TIP"};
const QByteArray kNone = QByteArrayLiteral("---");

// Stores text into slot; true when it differed.
bool store(QByteArray& slot, const QByteArray& text)
{
    if (slot == text)
        return false;
    slot = text;
    return true;
}

// One non-finite component replaces the whole triple with the dashes, so a line never mixes
// numbers and placeholders.
QByteArray tripleText(const char* fmt, double a, double b, double c, int cap)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
        return kNone;
    char buf[128];
    const int n = std::snprintf(buf, sizeof(buf), fmt, a, b, c);
    // snprintf returns the length the full text needs, not what it stored. Three values of 1e10
    // with two decimals need 46 bytes, over the 39 byte IMU limit, and give "---" rather than a
    // cut number.
    if (n < 0 || n > cap)
        return kNone;
    return QByteArray(buf, n);
}

} // namespace

// capBytes has to stay below the 64 byte buffer, because n is the untruncated length and that many
// bytes are copied out. With "%.1f" and a limit of 15, -1234.5 takes 7 bytes and is shown, while
// 1e14 needs 17 and becomes "---".
QByteArray numberCell(const char* format, double value, int capBytes)
{
    if (!std::isfinite(value))
        return kNone;
    char buf[64];
    const int n = std::snprintf(buf, sizeof(buf), format, value);
    if (n < 0 || n > capBytes)
        return kNone;
    return QByteArray(buf, n);
}

QByteArray fitUtf8(const QByteArray& text, int capBytes)
{
    if (text.size() <= capBytes)
        return text;
    // text[end] is the first byte that would be dropped; if it is a continuation byte, the cut
    // lies inside a character. For two 3-byte characters and a limit of 4, end moves from 4 to 3
    // and the first character is kept whole.
    int end = capBytes;
    // Step back over continuation bytes (10xxxxxx) to a character start.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

StatusGrid::StatusGrid(StatusGridKind kind, QWidget* panel) : QWidget(panel), m_kind(kind)
{
    // With these two attributes Qt does not clear the background before a paint, so paintEvent has
    // to cover every pixel. Its first fillRect does that, including the corners outside the
    // rounded frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    setFont(f);
    // Equal minimum and maximum pin the height to the content. They do not follow m_expanded by
    // themselves, so whoever changes a fold has to set both again.
    setMinimumHeight(contentHeight());
    setMaximumHeight(contentHeight());
}

int StatusGrid::contentHeight() const
{
    switch (m_kind) {
    case StatusGridKind::FingertipImu: {
        // No header here, just 4 px spare. An open group is its title plus two text lines, 3 * 24
        // = 72; with the first group open and five closed the result is 4 + 72 + 120 = 196.
        int h = 4;
        for (int g = 0; g < 6; ++g)
            h += m_expanded[g] ? 72 : 24;
        return h;
    }
    case StatusGridKind::JointPosition:
    case StatusGridKind::JointOrientation: {
        // 26 px header, 24 px forearm row and 2 px spare. An open finger is its title plus four
        // joints, 5 * 24 = 120, so the initial state gives 52 + 120 + 4 * 24 = 268.
        int h = 52;
        for (int g = 0; g < 5; ++g)
            h += m_expanded[g] ? 120 : 24;
        return h;
    }
    default:
        // 26 px header, six rows of 24 px and 2 px spare.
        return 172;
    }
}

void StatusGrid::setPureMagMode(bool on)
{
    if (m_pureMagMode == on)
        return;
    // The cached status texts stay as they are here; the mode reaches them through the next
    // setSnapshot call.
    m_pureMagMode = on;
    update();
}

bool StatusGrid::setSnapshot(const HandFrameSnapshot& s)
{
    bool changed = false;
    switch (m_kind) {
    case StatusGridKind::FingertipImu:
        for (int i = 0; i < 6; ++i) {
            QByteArray gyro = kNone, acc = kNone;
            if (s.imuValid[i]) {
                gyro = tripleText("%8.2f  %8.2f  %8.2f", s.imuGyroDps[i][0], s.imuGyroDps[i][1], s.imuGyroDps[i][2],
                                  kImuTextBytes);
                acc = tripleText("%8.3f  %8.3f  %8.3f", s.imuAccG[i][0], s.imuAccG[i][1], s.imuAccG[i][2],
                                 kImuTextBytes);
            }
            // The |= form always runs store. Written as changed || store(...), the first
            // difference would stop the remaining cells from being updated.
            changed |= store(m_gyro[i], gyro);
            changed |= store(m_acc[i], acc);
        }
        break;
    case StatusGridKind::CoilPosition:
    case StatusGridKind::CoilOrientation:
        for (int i = 0; i < 6; ++i) {
            double v[3];
            if (m_kind == StatusGridKind::CoilPosition) {
                for (int a = 0; a < 3; ++a)
                    v[a] = s.sensorPos[i][a] * 1000.0;
            } else {
                for (int a = 0; a < 3; ++a)
                    v[a] = s.sensorEulerDeg[i][2 - a];   // yaw, pitch, roll
            }
            for (int c = 0; c < 3; ++c)
                changed |= store(m_cell[i][c], s.sensorValid[i] ? numberCell("%.1f", v[c], kCellBytes) : kNone);
        }
        break;
    case StatusGridKind::JointPosition:
        for (int r = 0; r < 20; ++r) {
            // Entry 0 of the joint arrays has no row in the table, so row r shows entry r + 1.
            const float* p = s.jointPos[r + 1];
            // The displayed axes differ from the stored ones: X is the negated first component, Y
            // the third and Z the second. A joint at 0.01, 0.02, 0.03 reads -10.0, 30.0, 20.0. The
            // forearm below needs the same mapping to be comparable with the joints.
            const double v[3] = {-p[0] * 1000.0, p[2] * 1000.0, p[1] * 1000.0};
            for (int c = 0; c < 3; ++c)
                changed |= store(m_cell[r][c], s.ikValid ? numberCell("%.1f", v[c], kCellBytes) : kNone);
        }
        {
            const double v[3] = {-s.forearmPos[0] * 1000.0, s.forearmPos[2] * 1000.0, s.forearmPos[1] * 1000.0};
            // The forearm depends on its own valid flag, so it can show numbers while the twenty
            // joint rows show dashes, and the other way round.
            for (int c = 0; c < 3; ++c)
                changed |= store(m_cell[20][c], s.forearmValid ? numberCell("%.1f", v[c], kCellBytes) : kNone);
        }
        break;
    case StatusGridKind::JointOrientation:
        for (int r = 0; r < 20; ++r) {
            double roll = 0, pitch = 0, yaw = 0;
            const float* q = s.jointQuat[r + 1];
            math::quatToEulerDeg(q[0], q[1], q[2], q[3], roll, pitch, yaw);
            const bool thumb = r < 4;
            // Flexion comes first in the table, and for the four thumb rows it is taken from pitch
            // instead of roll. Roll 10, pitch 20, yaw 30 reads 20.0, 10.0, 30.0 on the thumb and
            // 10.0, 20.0, 30.0 on the other fingers.
            const double v[3] = {thumb ? pitch : roll, thumb ? roll : pitch, yaw};
            for (int c = 0; c < 3; ++c)
                changed |= store(m_cell[r][c], s.ikValid ? numberCell("%.1f", v[c], kCellBytes) : kNone);
        }
        {
            double roll = 0, pitch = 0, yaw = 0;
            const float* q = s.forearmQuat;
            math::quatToEulerDeg(q[0], q[1], q[2], q[3], roll, pitch, yaw);
            // The thumb's swap of roll and pitch does not apply to the forearm.
            const double v[3] = {roll, pitch, yaw};
            for (int c = 0; c < 3; ++c)
                changed |= store(m_cell[20][c], s.forearmValid ? numberCell("%.1f", v[c], kCellBytes) : kNone);
        }
        break;
    case StatusGridKind::Interference:
        for (int i = 0; i < 6; ++i) {
            QByteArray status, percent;
            int level = 0;
            bool disturbed = false;
            // Tested before sensorValid, so this mode hides confidence and disturbance even for
            // valid sensors; level 0 and a false flag leave the bars grey and the text in its
            // normal colour.
            if (m_pureMagMode) {
                status = QByteArrayLiteral("纯磁模式");
                percent = QByteArrayLiteral("--");
            } else if (s.sensorValid[i]) {
                const float conf = s.magConfidence[i];
                percent = std::isfinite(conf) ? fitUtf8(QByteArray::number(confidencePercent(conf)) + '%', kPercentBytes)
                                              : kNone;
                // fitUtf8 cuts from the end, so a missing percent sign reveals a cut: seven digits
                // and the sign are 8 bytes and would lose the sign at the limit of 7. The dashes
                // also take this branch and stay dashes.
                if (percent.size() > 0 && !percent.endsWith('%'))
                    percent = kNone;   // a number that does not fit is not shown cut
                level = interferenceLevel(conf);
                disturbed = s.magDisturbed[i] != 0;
                status = disturbed ? QByteArrayLiteral("干扰") : QByteArrayLiteral("正常");
            } else {
                status = QByteArrayLiteral("无数据");
                percent = kNone;
            }
            changed |= store(m_status[i], fitUtf8(status, kCellBytes));
            changed |= store(m_percent[i], percent);
            // The bars and the status colour are painted from these two values, not from the
            // texts, so they count as visible changes of their own.
            if (m_level[i] != level || m_disturbed[i] != disturbed)
                changed = true;
            m_level[i] = level;
            m_disturbed[i] = disturbed;
        }
        break;
    }
    return changed;
}

QSize StatusGrid::minimumSizeHint() const
{
    // 6 px margins on both sides, the narrowest label column and three 56 px value columns, 252 in
    // total. The interference table instead needs 36 px for bars and two 56 px columns, hence 148.
    int w = 12 + 72 + 3 * 56;
    if (m_kind == StatusGridKind::Interference)
        w = 12 + 64 + 148;
    else if (m_kind == StatusGridKind::FingertipImu)
        w = std::max(w, 22 + 6 +
                            fontMetrics().horizontalAdvance(QStringLiteral("加速度  ") +
                                                            QStringLiteral("-000.000").repeated(3)));
    return {w, contentHeight()};
}

int StatusGrid::labelWidth() const
{
    const int w = std::max(0, width() - 12);
    // The label column takes the surplus width, which keeps the values at the right edge. At width
    // 300 a joint grid gets L = 120, so its columns run from 126 to 294, 6 px before the edge.
    // Below the minimum width L stops shrinking and the columns run past the edge.
    return m_kind == StatusGridKind::Interference ? std::max(64, w - 148) : std::max(72, w - 168);
}

void StatusGrid::paintSeparator(QPainter& p, int y)
{
    // This pen stays set on return, so callers set the text colour again before they draw the next
    // text.
    p.setPen(QColor(0x1f, 0x1f, 0x1f));
    p.drawLine(6, y, width() - 6, y);
}

void StatusGrid::paintTriangle(QPainter& p, int x, int y, bool expanded)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(168, 174, 180));
    if (expanded) {
        const QPointF pts[3] = {{double(x), y + 8.0}, {x + 8.0, y + 8.0}, {x + 4.0, y + 13.0}};
        p.drawPolygon(pts, 3);
    } else {
        const QPointF pts[3] = {{x + 2.0, y + 6.0}, {x + 2.0, y + 14.0}, {x + 8.0, y + 10.0}};
        p.drawPolygon(pts, 3);
    }
    // The brush is reset but the pen stays at NoPen; text drawn next needs a pen of its own.
    p.setBrush(Qt::NoBrush);
}

void StatusGrid::paintHeader(QPainter& p, int L)
{
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(QColor(0x7f, 0x86, 0x8c));
    const bool joints = m_kind == StatusGridKind::JointPosition || m_kind == StatusGridKind::JointOrientation;
    QString title = m_kind == StatusGridKind::Interference ? QStringLiteral("手指")
                    : joints                               ? QStringLiteral("关节")
                                                           : QStringLiteral("部位");
    p.drawText(QRect(6, 0, L, 26), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (m_kind == StatusGridKind::Interference) {
        p.drawText(QRect(L + 42, 0, 56, 26), Qt::AlignCenter, QStringLiteral("状态"));
        p.drawText(QRect(L + 98, 0, 56, 26), Qt::AlignCenter, QStringLiteral("置信度"));
    } else {
        QStringList cols = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
        if (m_kind == StatusGridKind::CoilOrientation)
            cols = {QStringLiteral("Yaw"), QStringLiteral("Pitch"), QStringLiteral("Roll")};
        else if (m_kind == StatusGridKind::JointOrientation)
            cols = {QStringLiteral("屈伸"), QStringLiteral("外展"), QStringLiteral("扭转")};
        // Same x positions as the cells lambda in paintEvent; heads and values line up only while
        // both use L + 6 + 56 * j.
        for (int j = 0; j < 3; ++j)
            p.drawText(QRect(L + 6 + 56 * j, 0, 56, 26), Qt::AlignCenter, cols[j]);
    }
    // Restores the 12 px font for the rows, since the smaller one was set on the shared painter.
    p.setFont(font());
    p.setPen(QColor(0x2a, 0x2a, 0x2a));
    p.drawLine(6, 25, width() - 6, 25);
}

void StatusGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int W = width();
    p.fillRect(rect(), QColor(0x1a, 0x1a, 0x1a));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x17, 0x17, 0x17));
    p.drawRoundedRect(QRect(0, 0, W - 1, height() - 1), 6, 6);
    p.setPen(QColor(0x28, 0x28, 0x28));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(0, 0, W - 1, height() - 1), 6, 6);
    p.setFont(font());

    const QColor text(0xd8, 0xdc, 0xe0);
    const int L = labelWidth();
    // row selects the cached texts and y the place on screen. They are separate because closed
    // groups shift later rows up without changing their cell index.
    auto cells = [&](int row, int y) {
        p.setPen(text);
        for (int j = 0; j < 3; ++j)
            p.drawText(QRect(L + 6 + 56 * j, y, 56, 24), Qt::AlignCenter, QString::fromUtf8(m_cell[row][j]));
    };

    if (m_kind == StatusGridKind::FingertipImu) {
        int y = 0;
        for (int g = 0; g < 6; ++g) {
            paintTriangle(p, 6, y, m_expanded[g]);
            p.setPen(text);
            p.drawText(QRect(18, y, W - 12, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kSensorRows[g]));
            paintSeparator(p, y + 23);
            if (m_expanded[g]) {
                p.setPen(text);
                p.drawText(QRect(22, y + 24, W - 12, 24), Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("陀螺  ") + QString::fromUtf8(m_gyro[g]));
                paintSeparator(p, y + 47);
                p.setPen(text);
                p.drawText(QRect(22, y + 48, W - 12, 24), Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("加速度  ") + QString::fromUtf8(m_acc[g]));
                paintSeparator(p, y + 71);
                y += 72;
            } else {
                y += 24;
            }
        }
        return;
    }

    paintHeader(p, L);
    int y = 26;
    if (m_kind == StatusGridKind::CoilPosition || m_kind == StatusGridKind::CoilOrientation) {
        for (int i = 0; i < 6; ++i, y += 24) {
            p.setPen(text);
            p.drawText(QRect(6, y, L, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kSensorRows[i]));
            cells(i, y);
            paintSeparator(p, y + 23);
        }
    } else if (m_kind == StatusGridKind::Interference) {
        // Indexed by level: grey for none, then red, amber and green for one, two and three bars.
        const QColor lit[4] = {QColor(58, 62, 66), QColor(255, 80, 80), QColor(245, 158, 11), QColor(34, 197, 94)};
        for (int i = 0; i < 6; ++i, y += 24) {
            p.setPen(text);
            p.drawText(QRect(6, y, L, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kSensorRows[i]));
            const QRect bars(L + 6, y, 36, 24);
            const double c = bars.y() + bars.height() / 2.0;
            const double x0 = bars.x();
            // The tops differ but the three bars end on one line, at c + 7: 1 + 6, -3 + 10 and -7
            // + 14.
            const QRectF rects[3] = {{x0 + 4, c + 1, 5, 6}, {x0 + 11, c - 3, 5, 10}, {x0 + 18, c - 7, 5, 14}};
            p.setPen(Qt::NoPen);
            for (int k = 1; k <= 3; ++k) {
                // Lit bars share the colour of the level: level 2 paints two amber bars and leaves
                // the third grey. The clamp keeps a level above 3 inside the colour table.
                p.setBrush(m_level[i] >= k ? lit[std::clamp(m_level[i], 0, 3)] : lit[0]);
                p.drawRoundedRect(rects[k - 1], 1.2, 1.2);
            }
            p.setBrush(Qt::NoBrush);
            p.setPen(m_disturbed[i] ? QColor(0xff, 0x50, 0x50) : text);
            p.drawText(QRect(L + 42, y, 56, 24), Qt::AlignCenter, QString::fromUtf8(m_status[i]));
            p.drawText(QRect(L + 98, y, 56, 24), Qt::AlignCenter, QString::fromUtf8(m_percent[i]));
            paintSeparator(p, y + 23);
        }
    } else {
        for (int g = 0; g < 5; ++g) {
            paintTriangle(p, 6, y, m_expanded[g]);
            p.setPen(text);
            p.drawText(QRect(18, y, L - 12, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kSensorRows[g]));
            paintSeparator(p, y + 23);
            if (m_expanded[g]) {
                for (int j = 0; j < 4; ++j) {
                    const int row = y + 24 * (j + 1);
                    p.setPen(text);
                    p.drawText(QRect(22, row, L - 16, 24), Qt::AlignLeft | Qt::AlignVCenter,
                               QString::fromUtf8(kJointRowNames[g * 4 + j]));
                    cells(g * 4 + j, row);
                    paintSeparator(p, row + 23);
                }
                y += 120;
            } else {
                y += 24;
            }
        }
        // The forearm belongs to no group: it follows the last finger wherever the folding puts
        // it, and its texts are in cell row 20.
        p.setPen(text);
        p.drawText(QRect(6, y, L, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("小臂"));
        cells(20, y);
        paintSeparator(p, y + 23);
    }
}

void StatusGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool imu = m_kind == StatusGridKind::FingertipImu;
    const bool joints = m_kind == StatusGridKind::JointPosition || m_kind == StatusGridKind::JointOrientation;
    if (!imu && !joints)
        return;
    const int y = static_cast<int>(std::lround(event->position().y()));
    // The walk repeats the painted layout from the top. With just the first joint group open, a
    // click at y 150 misses group 0 (26 to 49), top moves by 120 to 146, and group 1 (146 to 169)
    // is toggled. Clicks on opened rows or on the forearm match no title and change nothing.
    int top = imu ? 0 : 26;
    const int groups = imu ? 6 : 5;
    const int open = imu ? 72 : 120;
    for (int g = 0; g < groups; ++g) {
        if (y >= top && y < top + 24) {
            m_expanded[g] = !m_expanded[g];
            // contentHeight reads m_expanded, so the flip has to come first, and both limits are
            // set before the callback so that the owner lays out with the new height.
            setMinimumHeight(contentHeight());
            setMaximumHeight(contentHeight());
            update();
            if (m_layoutChanged)
                m_layoutChanged();
            return;
        }
        top += m_expanded[g] ? open : 24;
    }
}

} // namespace orv
