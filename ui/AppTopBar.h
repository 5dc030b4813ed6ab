// The bar above the 3D view: the battery chips on the left and the four tool
// buttons (recording bar, settings, help, about) on the right. It only lays
// them out; the main window wires the buttons. GUI thread.
#pragma once

#include <QWidget>

class QToolButton;

namespace orv {

class WirelessBatteryBar;

class AppTopBar : public QWidget {
public:
    enum Button { Record = 0, Settings = 1, Help = 2, About = 3 };

    explicit AppTopBar(QWidget* parent = nullptr);
    WirelessBatteryBar* batteryBar() const { return m_battery; }
    QToolButton* button(Button which) const { return m_buttons[which]; }

private:
    WirelessBatteryBar* m_battery = nullptr;
    QToolButton* m_buttons[4] = {};
};

} // namespace orv
