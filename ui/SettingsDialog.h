// The output settings dialog ("用户设置"): recording folder and format, UDP
// stream mode, rate, target and the send switch. Every edit takes effect at
// once (a typed port when its editing ends): the dialog writes its settings
// keys and announces the change; the main window applies the form to the
// controller. A target that is neither an address nor a resolvable host name
// is refused with a clear status line. A parentless top-level window on the
// GUI thread.
#pragma once

#include "OutputSettings.h"

#include <QDialog>

class QComboBox;
class QHostInfo;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orv {

class UiPrompts;

// The send rate the combo shows: its text without "Hz", clamped to 1..240,
// 120 when it holds no number (a preset's text is its rate).
int parseSendRate(const QComboBox* combo);
// Selects the preset of the clamped rate, else no item and the bare number.
void setSendRate(QComboBox* combo, int rate);

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    OutputSettings collectSettings() const;
    void loadSettings(const OutputSettings& settings);
    void setPicoModeAvailable(bool available);
    void setSending(bool sending);
    void setStatus(const QString& text, int level);
    void setPrompts(UiPrompts* prompts) { m_prompts = prompts; }
    // The form's target can be sent to: an address literal, or a host name
    // that resolved; false while a lookup runs or after it failed.
    bool targetUsable() const;

    // Read by tests and screenshots.
    QString statusLineText() const;
    QComboBox* modeCombo() const { return m_mode; }
    QComboBox* rateCombo() const { return m_rate; }
    QLineEdit* addressEdit() const { return m_address; }
    QLineEdit* portEdit() const { return m_port; }
    QPushButton* sendButton() const { return m_send; }
    QComboBox* formatCombo() const { return m_format; }
    QPushButton* storageButton() const { return m_storageButton; }
    QListWidget* navigation() const { return m_nav; }

signals:
    void settingsChanged();
    void toggleUdpSendRequested();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    enum class HostState { Literal, Resolving, Resolved, Failed };

    void chooseStorageFolder();
    void refreshUi();
    void fieldEdited();
    void commitPortEdit();   // announces a typed port once its editing ends
    void lookUpTarget();
    void onLookup(int generation, const QString& host, const QHostInfo& info);
    HostState hostState() const;

    QListWidget* m_nav = nullptr;
    QStackedWidget* m_stack = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_rate = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_storageButton = nullptr;
    QLabel* m_storagePath = nullptr;
    QComboBox* m_format = nullptr;

    QString m_storageDir;
    QString m_statusText;
    int m_statusLevel = 1;
    bool m_sending = false;
    bool m_picoModeAvailable = false;

    UiPrompts* m_prompts = nullptr;
    int m_lookupGeneration = 0;
    QString m_lookupHost;        // the host name the last lookup was for
    bool m_lookupDone = false;
    bool m_lookupOk = false;
};

} // namespace orv
