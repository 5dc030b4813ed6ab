// The main window's live indicators: battery readings from status frames,
// the quantised top-bar chips, the low-battery card over the 3D view (and
// the dismissal the user gave it), the Pico packet rate in the view's info
// line and the UDP status line of the output settings dialog, refreshed once
// a second. Nothing here repaints per frame. GUI thread.
#pragma once

#include "BatteryWarning.h"

#include <cstdint>

class QObject;
class QWidget;

namespace orv {

class AppController;
class HandGlView;
class LowBatteryOverlay;
class SettingsDialog;
class WirelessBatteryBar;

class WindowStatusRefresh {
public:
    struct Widgets {
        QObject* filterOwner = nullptr;   // installed as application event filter while the card shows
        HandGlView* view = nullptr;
        WirelessBatteryBar* batteryBar = nullptr;
        LowBatteryOverlay* overlay = nullptr;
        SettingsDialog* settings = nullptr;
    };

    WindowStatusRefresh(AppController* controller, const Widgets& widgets);
    ~WindowStatusRefresh();

    void onBattery(int hand, float percent) { m_battery.setReading(hand, percent); }
    void forgetBattery() { m_battery.forgetReadings(); }
    void refreshStatus();
    void updateBatteryDisplay();
    void dismissLowBatteryOverlay();
    void hideLowBatteryOverlay();
    void placeOverlay();
    // The next refresh counts datagrams from now (dialog opened, sending toggled).
    void resetSentCount();

private:
    void refreshPicoRate();
    void refreshUdpStatus();

    AppController* m_controller;
    Widgets m_w;
    BatteryWarning m_battery;
    bool m_filterInstalled = false;
    std::int64_t m_prevSent = 0;
    std::int64_t m_prevFailed = 0;
    std::int64_t m_prevFrames = 0;
    std::int64_t m_prevDrops = 0;
    std::int64_t m_prevPico = 0;
};

} // namespace orv
