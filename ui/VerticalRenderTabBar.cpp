/*
 * Tab labels hold a newline between characters, and two methods depend on that. tabSizeHint counts
 * the newlines to find the tab height, and paintEvent draws the same text centred in the tab. A
 * label set without verticalTabText would lie on one horizontal line. Page lookup goes by tab
 * data, so labels can change without affecting it.
 */
#include "VerticalRenderTabBar.h"

#include <QPainter>
#include <QStyleOptionTab>
#include <QWheelEvent>

#include <algorithm>

namespace orv {

QString verticalTabText(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        // The break goes before each kept character except the first, so no stray newline adds a
        // line in tabSizeHint.
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += c;
    }
    return out;
}

int renderTabIndexForPage(const QString& page, const QTabBar* bar)
{
    if (bar) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabData(i).toString() == page)
                return i;
        }
    }
    return 1;
}

VerticalRenderTabBar::VerticalRenderTabBar(QWidget* parent) : QTabBar(parent)
{
    setShape(QTabBar::RoundedWest);
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    // pointSize() is -1 for a font sized in pixels; such a font stays as it is.
    if (f.pointSize() > 0)
        f.setPointSize(std::max(8, f.pointSize() - 1));
    setFont(f);
}

void VerticalRenderTabBar::wheelEvent(QWheelEvent* event)
{
    // The wheel belongs to whatever is under the strip, never to page switching.
    event->ignore();
}

void VerticalRenderTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab opt;
        initStyleOption(&opt, i);
        const QString label = opt.text;
        // The style gets the shape only, since its own label drawing would rotate the text on a
        // west-side tab.
        opt.text.clear();
        style()->drawControl(QStyle::CE_TabBarTabShape, &opt, &p, this);
        p.setPen(opt.state & QStyle::State_Selected ? QColor(255, 255, 255) : QColor(212, 216, 220));
        p.drawText(opt.rect.adjusted(2, 7, -2, -7), Qt::AlignCenter, label);
    }
}

QSize VerticalRenderTabBar::tabSizeHint(int index) const
{
    const int lines = std::max(1, static_cast<int>(tabText(index).count(QLatin1Char('\n'))) + 1);
    const QFontMetrics fm(font());
    const int w = std::max(23, std::max(fm.horizontalAdvance(QStringLiteral("模")),
                                        fm.horizontalAdvance(QStringLiteral("轨"))) + 9);
    // The 18 covers the 7-pixel insets that paintEvent takes at top and bottom, plus 4 spare. Four
    // lines at a spacing of 20 give 98; three give 78 and are raised to 96.
    const int h = std::max(96, lines * fm.lineSpacing() + 18);
    return {w, h};
}

} // namespace orv
