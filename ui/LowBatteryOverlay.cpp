/*
 * Paints a low-battery card with a close button and places it over another widget. In OverTarget
 * placement the overlay is a frameless translucent window covering the whole target; in Embedded
 * placement it is a native child window of just the card's size, shaped by a mask. Painting and
 * mouse handling both take their geometry from cardRect() and closeButtonRect(), so what is drawn
 * and what reacts stay aligned. setState() chooses the text, and a dismissing click only calls
 * onDismiss, leaving the hiding to its receiver.
 */
#include "LowBatteryOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace orv {

namespace {

constexpr int kCardWidth = 420;
constexpr int kCardHeight = 148;
constexpr double kCardRadius = 18;

} // namespace

// Has to be called again whenever the target moves or changes size, since nothing here follows it.
void positionOverWidget(QWidget* overlay, QWidget* target)
{
    if (!overlay || !target)
        return;
    auto* card = dynamic_cast<LowBatteryOverlay*>(overlay);
    // Widgets of another type and overlays without a parent are also laid over the target's full
    // area, in screen coordinates.
    if (!card || card->placement() == LowBatteryOverlay::Placement::OverTarget || !overlay->parentWidget()) {
        overlay->setGeometry(QRect(target->mapToGlobal(QPoint(0, 0)), target->size()));
        return;
    }
    QRect place(0, 0, kCardWidth, kCardHeight);
    // A child's geometry is relative to its parent, hence mapTo() instead of global coordinates.
    // Qt requires that parent to be an ancestor of the target.
    place.moveCenter(target->mapTo(overlay->parentWidget(), target->rect().center()));
    overlay->setGeometry(place);
    // Above the view's native window, which the widget stack knows nothing of.
    if (QWindow* own = overlay->windowHandle())
        own->raise();
}

LowBatteryOverlay::LowBatteryOverlay(QWidget* parent, Placement placement) : QWidget(parent), m_placement(placement)
{
    if (placement == Placement::OverTarget) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Native, so that it stacks above the view's own native window.
        setAttribute(Qt::WA_NativeWindow);
        resize(kCardWidth, kCardHeight);
    }
    // The warning appears without taking activation from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
}

void LowBatteryOverlay::setState(std::uint8_t kind, int level)
{
    // Repeated reports of the same state cost no repaint.
    if (kind == m_kind && level == m_level)
        return;
    m_kind = kind;
    m_level = level;
    update();
}

QRect LowBatteryOverlay::cardRect() const
{
    // Centres the card in whatever size the widget has: in 1000 x 600 it starts at (290, 226), in
    // an embedded widget of card size at (0, 0).
    return {(width() - kCardWidth) / 2, (height() - kCardHeight) / 2, kCardWidth, kCardHeight};
}

void LowBatteryOverlay::resizeEvent(QResizeEvent*)
{
    // Only the embedded form needs a mask; the other has a translucent background.
    if (m_placement != Placement::Embedded)
        return;
    // Rounded corners without a compositor: the window's shape leaves them out.
    QPainterPath path;
    path.addRoundedRect(QRectF(cardRect()), kCardRadius, kCardRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QRect LowBatteryOverlay::closeButtonRect() const
{
    const QRect card = cardRect();
    // QRect::right() is the last column inside, so for a card at x = 0 it is 419 and the button
    // spans x 391..410 and y 8..27.
    return {card.right() - 28, card.top() + 8, 20, 20};
}

void LowBatteryOverlay::mousePressEvent(QMouseEvent* event)
{
    // Accepted whatever the button, so that the press does not travel on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // A left click beside the card dismisses as well. That matters when the overlay covers a
    // larger target; in an embedded one the card fills the widget and the close button is what
    // remains.
    if ((closeButtonRect().contains(pos) || !cardRect().contains(pos)) && onDismiss)
        onDismiss();
}

void LowBatteryOverlay::paintEvent(QPaintEvent*)
{
    if (m_kind == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect();
    p.setPen(QPen(QColor(62, 62, 62), 1));
    p.setBrush(QColor(43, 43, 43));
    // The half-pixel inset puts the one-pixel border on pixel centres and keeps it inside the
    // card.
    p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);

    const QRect close = closeButtonRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(226, 59, 59));
    p.drawEllipse(close);
    QPen cross(Qt::white, 1.8);
    cross.setCapStyle(Qt::RoundCap);
    p.setPen(cross);
    // Both strokes stay 5 pixels off the 20-pixel button's edges: relative to its corner they run
    // (5, 5) to (14, 14) and (14, 5) to (5, 14).
    p.drawLine(close.topLeft() + QPoint(5, 5), close.bottomRight() - QPoint(5, 5));
    p.drawLine(close.topRight() + QPoint(-5, 5), close.bottomLeft() + QPoint(5, -5));

    QFont title = font();
    title.setPixelSize(18);
    title.setWeight(QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(242, 242, 242));
    // Kind 0 has already returned above; a kind beyond 3 leaves the title empty while the body
    // text is still drawn.
    const QString text = m_kind == 1   ? QStringLiteral("左手无线模块电量不足")
                         : m_kind == 2 ? QStringLiteral("右手无线模块电量不足")
                         : m_kind == 3 ? QStringLiteral("双手无线模块电量不足")
                                       : QString();
    p.drawText(card.adjusted(24, 28, -24, -64), Qt::AlignHCenter | Qt::AlignTop, text);

    QFont body = font();
    body.setPixelSize(13);
    body.setWeight(QFont::Normal);
    p.setFont(body);
    p.setPen(QColor(168, 168, 168));
    // The text starts 64 pixels below the card's top, clear of the 18-pixel title that starts at
    // 28. One level is shown, for both hands too.
    p.drawText(card.adjusted(24, 64, -24, -20), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("剩余电量为 %1%，可能影响数据采集。\n建议充电后继续使用。").arg(m_level));
}

} // namespace orv
