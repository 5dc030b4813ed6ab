// Checks of a shown window against the screen it is on: every visible control
// can be reached (inside the screen and not clipped by its parents, or inside
// a scroll area whose viewport is), and labels and buttons have room for
// their text. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

namespace orv::uitest {

inline QString describe(const QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    return QStringLiteral("%1 \"%2\" \"%3\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(30));
}

inline bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w)) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QTabBar*>(w);
}

// The problems of one top-level window on its screen; empty when all is well.
inline QStringList layoutProblems(QWidget* window)
{
    QStringList problems;
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (!screen.contains(frame))
        problems << QStringLiteral("window %1 %2,%3 %4x%5 leaves the screen %6x%7")
                        .arg(describe(window)).arg(frame.x()).arg(frame.y()).arg(frame.width())
                        .arg(frame.height()).arg(screen.width()).arg(screen.height());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != window || !isControl(w))
            continue;
        // Inside a scroll area the user scrolls to it: its viewport must be reachable.
        QRect clip(w->mapToGlobal(QPoint(0, 0)), w->size());
        const QRect own = clip;
        bool scrolled = false;
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p); area && area->viewport()->isAncestorOf(w)) {
                clip = QRect(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
                scrolled = true;
                break;
            }
            clip &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        }
        const QRect target = scrolled ? clip : own;
        if (!scrolled && clip != own)
            problems << QStringLiteral("%1 is cut by its parents (%2x%3 of %4x%5 shown)")
                            .arg(describe(w)).arg(clip.width()).arg(clip.height()).arg(own.width()).arg(own.height());
        else if (!screen.contains(target))
            problems << QStringLiteral("%1 at %2,%3 lies outside the screen").arg(describe(w)).arg(target.x()).arg(target.y());
        // Room for the text: a label or button narrower than it needs cuts it.
        const bool wraps = qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap();
        if ((qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) && !wraps) {
            const QSize need = w->minimumSizeHint().expandedTo(w->sizeHint());
            const bool fixed = w->minimumWidth() == w->maximumWidth();
            if (!fixed && w->width() + 1 < need.width())
                problems << QStringLiteral("%1 is %2 px wide, its text needs %3").arg(describe(w)).arg(w->width()).arg(need.width());
        }
    }
    return problems;
}

} // namespace orv::uitest
