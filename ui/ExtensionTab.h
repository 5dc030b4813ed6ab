// The run page's "扩展" tab: connects the headset receiver on a UDP port,
// shows its state ("未连接", "已连接", "已连接无数据", and "连接中…" while the
// connect wait runs), forwards half-body mode and switches spatial locating.
// Built as its own widget over the controller so any page can hold it.
// GUI thread.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace orv {

class AppController;

class ExtensionTab : public QWidget {
    Q_OBJECT
public:
    // controller may be null (the tab then shows its initial state only).
    explicit ExtensionTab(AppController* controller, QWidget* parent = nullptr);

    void refreshPicoPanel();
    void togglePicoConnection();
    void toggleSpatialLocate();

    QLabel* statusLabel() const { return m_status; }
    QSpinBox* portSpin() const { return m_port; }
    QPushButton* connectButton() const { return m_connect; }
    QCheckBox* halfBodyCheck() const { return m_halfBody; }
    QPushButton* spatialButton() const { return m_spatial; }

private:
    bool connected() const;

    AppController* m_controller;
    QComboBox* m_sourceCombo = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_status = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_connect = nullptr;
    QCheckBox* m_halfBody = nullptr;
    QPushButton* m_spatial = nullptr;
};

} // namespace orv
