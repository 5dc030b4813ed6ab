/*
 * Bounds a window's size by the available area of its screen and then shifts it so that the frame
 * lies inside; an event filter owned by the window repeats this at each Show event.
 */
#include "ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace orv {

namespace {

// Before the window manager has framed a window its frame is unknown: room
// for a title bar and thin borders.
constexpr int kGuessFrameWidth = 8;
constexpr int kGuessFrameHeight = 36;

class ShowFitter : public QObject {
public:
    explicit ShowFitter(QWidget* window) : QObject(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            fitOnScreen(static_cast<QWidget*>(watched));
        return false;
    }
};

} // namespace

void fitOnScreen(QWidget* window)
{
    if (!window || !window->screen() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect avail = window->screen()->availableGeometry();
    QSize frameExtra = window->frameGeometry().size() - window->size();
    if (frameExtra.width() <= 0 && frameExtra.height() <= 0)
        frameExtra = QSize(kGuessFrameWidth, kGuessFrameHeight);
    // With the guessed frame, an available area of 1280x720 leaves 1272x684. A larger minimum size
    // wins over that.
    const QSize room = (avail.size() - frameExtra).expandedTo(window->minimumSize());
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
    const QSize outer = size + frameExtra;
    QPoint pos = window->frameGeometry().topLeft();
    // right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from falling
    // below the lower one when the window is wider than the screen; the left edge then wins.
    pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - outer.width())));
    pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - outer.height())));
    if (pos != window->frameGeometry().topLeft())
        window->move(pos);
}

void keepOnScreen(QWidget* window)
{
    if (window)
        window->installEventFilter(new ShowFitter(window));
}

} // namespace orv
