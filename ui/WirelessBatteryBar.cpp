/*
 * Four stored values, a presence flag and a level for each hand, drive all the painting. setState
 * stores them and requests a repaint, and paintEvent hands them to paintBatteryChip once per hand.
 * The chip painter saves and restores the painter, so the second chip starts from the same font
 * and pen as the first. The layout uses fixed pixels: the second chip ends at 250 + 148 = 398, the
 * width sizeHint reports.
 */
#include "WirelessBatteryBar.h"

#include <QPainter>

#include <algorithm>

namespace orv {

void paintBatteryChip(QPainter& p, const QRect& r, bool present, int level, const QString& label)
{
    // Grey means no reading. A level of 20 is already red; 21 is green.
    const QColor status = !present ? QColor(138, 138, 138) : level > 20 ? QColor(34, 197, 94) : QColor(255, 80, 80);
    const qreal cy = r.y() + r.height() / 2.0;
    p.save();
    p.setPen(QPen(QColor(58, 58, 58), 1));
    p.setBrush(QColor(28, 28, 28));
    // The half-pixel inset keeps the one-pixel outline inside r and on pixel centres.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);

    p.setPen(Qt::NoPen);
    p.setBrush(status);
    p.drawEllipse(QPointF(r.x() + 12, cy), 4.5, 4.5);

    QFont f = p.font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(QColor(212, 212, 212));
    p.drawText(QRect(r.x() + 20, r.y(), 36, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);

    // Reserves the column for the percentage. Without a reading there is no number, so the bar
    // moves 36 pixels right into that space.
    const int t = present ? 36 : 0;
    const QRectF body(r.right() - 42 - t, cy - 5, 32, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(58, 58, 58));
    p.drawRoundedRect(body, 5, 5);
    if (present) {
        if (level > 0) {
            QRectF fill = body.adjusted(1.2, 1.2, -1.2, -1.2);
            // The inner width is 32 - 2.4 = 29.6, so level 50 fills 14.8. Level 1 would give about
            // 0.3 and is raised to 2 to stay visible.
            fill.setWidth(std::max(2.0, fill.width() * level / 100.0));
            p.setBrush(status);
            p.drawRoundedRect(fill, 4, 4);
        }
        p.setPen(status);
        p.drawText(QRect(r.right() - 8 - 36, r.y(), 36, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1%").arg(level));
    }
    p.restore();
}

WirelessBatteryBar::WirelessBatteryBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WirelessBatteryBar::setState(bool leftPresent, int leftLevel, bool rightPresent, int rightLevel)
{
    // Callers may pass the same values on every refresh; only a change costs a repaint.
    if (leftPresent == m_leftPresent && leftLevel == m_leftLevel && rightPresent == m_rightPresent &&
        rightLevel == m_rightLevel)
        return;
    m_leftPresent = leftPresent;
    m_leftLevel = leftLevel;
    m_rightPresent = rightPresent;
    m_rightLevel = rightLevel;
    update();
}

void WirelessBatteryBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(QColor(154, 160, 166));
    p.drawText(QRect(0, 0, 84, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("无线模块电量"));
    const int y = (height() - 28) / 2;
    paintBatteryChip(p, QRect(92, y, 148, 28), m_leftPresent, m_leftLevel, QStringLiteral("左手"));
    paintBatteryChip(p, QRect(250, y, 148, 28), m_rightPresent, m_rightLevel, QStringLiteral("右手"));
}

} // namespace orv
