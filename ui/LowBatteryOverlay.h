// The low-battery warning card. Where the desktop composites windows it is a
// frameless translucent tool window laid over the 3D view; without a
// compositor (plain X11 window managers, Xvfb) such a window paints black
// around the card, so there it is a native child of the main window the size
// of the card, over the middle of the view. A click on its close circle or
// beside the card dismisses it. GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

namespace orv {

// Lays the overlay over target: a window exactly over it (global
// coordinates), the embedded card in its middle. Nothing without a target.
void positionOverWidget(QWidget* overlay, QWidget* target);

class LowBatteryOverlay : public QWidget {
public:
    enum class Placement { OverTarget, Embedded };
    explicit LowBatteryOverlay(QWidget* parent = nullptr, Placement placement = Placement::OverTarget);
    Placement placement() const { return m_placement; }
    void setState(std::uint8_t kind, int level);
    QRect cardRect() const;
    QRect closeButtonRect() const;
    std::uint8_t kind() const { return m_kind; }
    int level() const { return m_level; }

    std::function<void()> onDismiss;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Placement m_placement;
    std::uint8_t m_kind = 0;
    int m_level = 0;
};

} // namespace orv
