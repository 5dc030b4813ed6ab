// The run tab's user row: the editable list of stored users (each entry with
// a waste-bin zone that deletes the user's data after a confirmation), the
// login/logout button and the status dot and text. Reads the login only from
// the controller. GUI thread.
#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace orv {

class AppController;
class UiPrompts;
struct AppState;

class UserRow : public QWidget {
public:
    UserRow(AppController* controller, QWidget* parent = nullptr);

    void onLoginClicked();
    void deleteUser(const QString& name);
    void refreshUserList();
    void setLoginState(bool loggedIn, const QString& text, bool highlight);
    // The login part of the page's state mirror; editable = no session and no playback.
    void applyState(const AppState& state, bool editable);
    void setPrompts(UiPrompts* prompts) { m_prompts = prompts; }
    // Runs after a login or logout from the button.
    std::function<void()> onLoginChanged;

    QComboBox* userCombo() const { return m_combo; }
    QPushButton* loginButton() const { return m_login; }
    QLabel* statusLabel() const { return m_status; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool loggedIn() const;
    UiPrompts& prompts();

    AppController* m_controller;
    QComboBox* m_combo = nullptr;
    QPushButton* m_login = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_status = nullptr;
    bool m_deletePressArmed = false;
    int m_deletePressRow = -1;
    UiPrompts* m_prompts = nullptr;
};

} // namespace orv
