// Folding of the main window's two side panes (the run page left, the status
// dock right) from the buttons in the splitter handles, with the widths they
// get back when they unfold. The status dock and its button exist only once
// frames have been seen. GUI thread.
#pragma once

#include <functional>

class QDockWidget;
class QSplitter;
class QToolButton;
class QWidget;

namespace orv {

class RunPage;
class StatusDisplayPanel;

class SidePanes {
public:
    // framesSeen tells whether the controller has seen frames (the dock's condition).
    SidePanes(QSplitter* splitter, RunPage* runPage, QDockWidget* dock, StatusDisplayPanel* panel,
              std::function<bool()> framesSeen);

    void setStatusPanelVisible(bool show);
    void toggleLeftPane();
    void toggleRightPane();
    void refreshLeftFoldButton();
    void refreshRightFoldButton();
    QToolButton* leftFoldButton() const { return m_leftFold; }
    QToolButton* rightFoldButton() const { return m_rightFold; }

private:
    QSplitter* m_splitter;
    RunPage* m_runPage;
    QDockWidget* m_dock;
    StatusDisplayPanel* m_panel;
    std::function<bool()> m_framesSeen;
    QToolButton* m_leftFold = nullptr;
    QToolButton* m_rightFold = nullptr;
    int m_leftPaneWidth = 320;
    int m_rightPaneWidth = 300;
};

} // namespace orv
