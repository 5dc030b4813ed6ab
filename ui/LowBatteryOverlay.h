// The low-battery warning card, a frameless translucent tool window laid over
// the 3D view; a click on its close circle or beside the card dismisses it.
// GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

namespace orv {

// Lays window exactly over target (global coordinates); nothing without a target.
void positionOverWidget(QWidget* window, QWidget* target);

class LowBatteryOverlay : public QWidget {
public:
    explicit LowBatteryOverlay(QWidget* parent = nullptr);
    void setState(std::uint8_t kind, int level);
    QRect cardRect() const;
    QRect closeButtonRect() const;
    std::uint8_t kind() const { return m_kind; }
    int level() const { return m_level; }

    std::function<void()> onDismiss;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint8_t m_kind = 0;
    int m_level = 0;
};

} // namespace orv
