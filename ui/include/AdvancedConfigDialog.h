// The developer window "开发者配置": a modeless dialog with the tabs "模型手",
// "Tracker" and "磁干扰判断选项" over the controller. It holds no settings of
// its own; every control forwards to a controller operation, and ten
// controller signals keep the tabs current (the periodic tables only while
// shown). Created once by the main window, hidden (never destroyed) on close.
// GUI thread.
#pragma once

#include <QDialog>

#include <memory>

class QTabWidget;

namespace orv {

class AppController;
class InterferenceTab;
class ModelHandTab;
class TrackerTab;
class UiPrompts;

class AdvancedConfigDialog : public QDialog {
    Q_OBJECT
public:
    // controller may be null: the window is built and every action ignored.
    explicit AdvancedConfigDialog(AppController* controller, QWidget* parent = nullptr);
    ~AdvancedConfigDialog() override;

    // Tests answer the dialog's message boxes through their own prompts.
    void setPrompts(UiPrompts* prompts) { m_prompts = prompts; }

    QTabWidget* tabs() const { return m_tabs; }
    ModelHandTab* modelHandTab() const { return m_modelHand; }
    TrackerTab* trackerTab() const { return m_tracker; }
    InterferenceTab* interferenceTab() const { return m_interference; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectController();
    UiPrompts& prompts();

    AppController* m_controller;
    QTabWidget* m_tabs = nullptr;
    ModelHandTab* m_modelHand = nullptr;
    TrackerTab* m_tracker = nullptr;
    InterferenceTab* m_interference = nullptr;
    UiPrompts* m_prompts = nullptr;
    std::unique_ptr<UiPrompts> m_ownPrompts;
};

} // namespace orv
