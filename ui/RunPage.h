// The configuration panel left of the view: a tab widget with the run tab
// (hand topology, ports, baud rate, user row, start/stop, run log), the
// calibration tab, the configuration tab and the extension tab. It reaches
// the application only through the controller and mirrors each AppState the
// main window hands it. GUI thread.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace orv {

class AppController;
class ConfigTab;
class UiPrompts;
class UserRow;
struct AppState;

class RunPage : public QWidget {
    Q_OBJECT
public:
    RunPage(AppController* controller, QWidget* parent = nullptr);
    ~RunPage() override;

    void applyState(const AppState& state);
    void appendLog(const QString& line);
    void setPorts(const QStringList& ports);
    void refreshTabBar();
    void setPrompts(UiPrompts* prompts);

    QTabWidget* tabs() const { return m_tabs; }
    UserRow* userRow() const { return m_userRow; }
    ConfigTab* configTab() const { return m_configTab; }
    QPushButton* startButton() const { return m_start; }
    QComboBox* port1Combo() const { return m_port1; }
    QComboBox* port2Combo() const { return m_port2; }
    QComboBox* topologyCombo() const { return m_topology; }
    QPlainTextEdit* runLog() const { return m_log; }

signals:
    void advancedConfigRequested();

private:
    QWidget* buildRunTab();
    QWidget* buildPlaceholderTab(const QString& text);
    void setTabIcon(int index, const QString& path, bool active);
    void updateTabIcons();
    void updatePortLabels(const AppState& state);
    void updateStartButton();
    void pinLogToEnd();

    AppController* m_controller;
    QTabWidget* m_tabs = nullptr;
    QComboBox* m_topology = nullptr;
    QLabel* m_port1Label = nullptr;
    QComboBox* m_port1 = nullptr;
    QLabel* m_port2Label = nullptr;
    QComboBox* m_port2 = nullptr;
    QPushButton* m_refresh = nullptr;
    QComboBox* m_baud = nullptr;
    QPushButton* m_start = nullptr;
    QPlainTextEdit* m_log = nullptr;
    UserRow* m_userRow = nullptr;
    ConfigTab* m_configTab = nullptr;
    bool m_applyingState = false;
    bool m_running = false;
    bool m_logFollows = true;
    bool m_pinningLog = false;
};

} // namespace orv
