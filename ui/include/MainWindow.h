// The application's top-level window. This version is a plain dark shell:
// the status line, the 3D view host and the run log; the run page, render
// tabs, side panes and dialogs come later. Constructing it attaches its view
// to the controller; main detaches it again before deleting the window.
// GUI thread only.
#pragma once

#include <QMainWindow>

class QLabel;
class QPlainTextEdit;

namespace orv {

class AppController;
class HandGlView;
struct AppState;

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    HandGlView* view() const { return m_view; }

private:
    void buildUi();
    void applyState(const AppState& state);
    void appendLog(const QString& line);

    AppController* m_controller;
    HandGlView* m_view = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPlainTextEdit* m_log = nullptr;
};

} // namespace orv
