// The application's top-level window: run page on the left, a centre column
// (top bar with battery chips and tool buttons, vertical page tabs, the 3D
// view, the recording and playback bar) and the sensor status dock on the
// right, the panes folding from buttons in the splitter handles. It owns the
// output settings dialog and the developer gate, wires the controller's
// signals to its widgets and refreshes battery and output status once a
// second. Constructing it attaches its view to the controller; main detaches
// it again before deleting the window. GUI thread only.
#pragma once

#include "AdvancedConfigDialog.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>

class QDialog;
class QDockWidget;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace orv {

class AboutDialog;
class AppController;
class CapturePlaybackWidget;
class HardwareInfoRoad;
class HandGlView;
class LowBatteryOverlay;
class RecordingRoad;
class RunPage;
class SettingsDialog;
class SidePanes;
class StatusDisplayPanel;
class UiPrompts;
class VerticalRenderTabBar;
class WirelessBatteryBar;
class WindowStatusRefresh;
struct AppState;
struct HandFrameSnapshot;

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Tests answer the window's questions through their own prompts.
    void setPrompts(UiPrompts* prompts);

    void applyState(const AppState& state);
    void setStatusPanelVisible(bool show);
    void toggleLeftPane();
    void toggleRightPane();
    void onRecordToggled(bool on);
    void openPlaybackSession();
    void openDeveloperConfig();
    void refreshStatus();
    void onStatusFrame(const HandFrameSnapshot& snap);
    void showAbout();

    HandGlView* view() const { return m_view; }
    RunPage* runPage() const { return m_runPage; }
    CapturePlaybackWidget* transportBar() const { return m_transport; }
    StatusDisplayPanel* statusPanel() const { return m_statusPanel; }
    SettingsDialog* settingsDialog() const { return m_settings; }
    AdvancedConfigDialog* developerDialog() const { return m_developer; }
    WirelessBatteryBar* batteryBar() const { return m_batteryBar; }
    LowBatteryOverlay* lowBatteryOverlay() const { return m_overlay; }
    QDockWidget* statusDock() const { return m_dock; }
    QSplitter* splitter() const { return m_splitter; }
    VerticalRenderTabBar* renderTabs() const { return m_renderTabs; }
    HardwareInfoRoad* hardwareRoad() const { return m_hardware.get(); }
    AboutDialog* aboutDialog() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void buildDialogs();
    void connectController();
    void onRenderTabChanged(int index);
    void onBodyIkModeChanged(bool active);
    void updateBatteryDisplay();
    void dismissLowBatteryOverlay();
    void hideLowBatteryOverlay();
    void showSettingsDialog();
    void applyDialogSettings(bool toggleUdp);
    void openDocumentation();
    bool picoModeAvailable() const;
    UiPrompts& prompts();

    AppController* m_controller;
    RunPage* m_runPage = nullptr;
    HandGlView* m_view = nullptr;
    CapturePlaybackWidget* m_transport = nullptr;
    VerticalRenderTabBar* m_renderTabs = nullptr;
    QStackedWidget* m_renderStack = nullptr;
    SettingsDialog* m_settings = nullptr;
    AdvancedConfigDialog* m_developer = nullptr;
    QDockWidget* m_dock = nullptr;
    StatusDisplayPanel* m_statusPanel = nullptr;
    QSplitter* m_splitter = nullptr;
    std::unique_ptr<SidePanes> m_panes;
    bool m_statusHandPicked = false;
    QTimer* m_refreshTimer = nullptr;
    WirelessBatteryBar* m_batteryBar = nullptr;
    LowBatteryOverlay* m_overlay = nullptr;
    std::unique_ptr<WindowStatusRefresh> m_status;
    std::unique_ptr<RecordingRoad> m_recording;
    std::unique_ptr<UiPrompts> m_ownPrompts;
    UiPrompts* m_prompts = nullptr;
    std::unique_ptr<HardwareInfoRoad> m_hardware;
};

} // namespace orv
