// The run page's configuration tab ("配置"): view display options, capsule
// thickness per finger, attitude follow with its offsets, the solver switches
// and the button that asks for the developer configuration. Every control
// writes one controller setter; applyState writes the state back with the
// handlers muted. GUI thread.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace orv {

class AppController;
struct AppState;

class ConfigTab : public QWidget {
public:
    ConfigTab(AppController* controller, QWidget* parent = nullptr);

    void applyState(const AppState& state);
    void setBodyStyleVisible(bool visible);
    // The "开发者配置" button was clicked.
    std::function<void()> onAdvancedConfigRequested;

    QComboBox* handStyleCombo() const { return m_handStyle; }
    QComboBox* sensitivityCombo() const { return m_sensitivity; }
    QCheckBox* ahrsFollowBox() const { return m_ahrsFollow; }
    QCheckBox* wristRotationBox() const { return m_wristRotation; }
    QCheckBox* magDisturbBox() const { return m_magDisturb; }
    QSlider* capsuleSlider(int finger) const { return m_capsule[finger]; }
    QLabel* capsuleLabel(int finger) const { return m_capsuleLabel[finger]; }

private:
    void onSensitivityActivated(int index);

    AppController* m_controller;
    bool m_applying = false;
    QComboBox* m_handStyle = nullptr;
    QLabel* m_bodyStyleLabel = nullptr;
    QComboBox* m_bodyStyle = nullptr;
    QComboBox* m_light = nullptr;
    QCheckBox* m_trajectory = nullptr;
    QSlider* m_capsule[5] = {};
    QLabel* m_capsuleLabel[5] = {};
    QCheckBox* m_ahrsFollow = nullptr;
    QPushButton* m_zero = nullptr;
    QSlider* m_offset[3] = {};
    QLabel* m_offsetLabel[3] = {};
    QCheckBox* m_pinch = nullptr;
    QCheckBox* m_magDisturb = nullptr;
    QLabel* m_sensitivityLabel = nullptr;
    QComboBox* m_sensitivity = nullptr;
    QCheckBox* m_wristRotation = nullptr;
    QCheckBox* m_sourceAxes = nullptr;
};

} // namespace orv
