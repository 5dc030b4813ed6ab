// The developer dialog's "模型手" tab: solver switches (anti-interference,
// pure magnetic), the real-coil display, trackball and trajectory filter,
// glove time sync, the timing displays, the forearm and body display filters
// and the raw serial dump button. Every control forwards to one controller
// setter; the values are written only at construction (the trackball pair is
// synced again on every show). GUI thread.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace orv {

class AppController;
class UiPrompts;

class ModelHandTab : public QWidget {
    Q_OBJECT
public:
    // controller may be null: defaults only, every control ignored.
    ModelHandTab(AppController* controller, std::function<UiPrompts&()> prompts, QWidget* parent = nullptr);

    void syncTrackballControls();
    void toggleRawDump();
    void refreshRawDumpButton();

    QCheckBox* trackballCheck() const { return m_trackball; }
    QComboBox* trajectoryFilterCombo() const { return m_trajectoryFilter; }
    QComboBox* forearmFilterCombo() const { return m_forearmFilter; }
    QComboBox* bodyFilterCombo() const { return m_bodyFilter; }
    QPushButton* rawDumpButton() const { return m_rawDump; }

private:
    QCheckBox* addCheck(const QString& text, bool checked, void (AppController::*setter)(bool));
    QComboBox* addFilterRow(const QString& label, const QString& current, void (AppController::*setter)(const QString&),
                            const QString& tooltip);

    AppController* m_controller;
    std::function<UiPrompts&()> m_prompts;
    QVBoxLayout* m_layout = nullptr;
    QCheckBox* m_trackball = nullptr;
    QComboBox* m_trajectoryFilter = nullptr;
    QComboBox* m_forearmFilter = nullptr;
    QComboBox* m_bodyFilter = nullptr;
    QPushButton* m_rawDump = nullptr;
};

} // namespace orv
