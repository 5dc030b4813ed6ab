// The "关于" window: host versions (application, closed libraries, build time,
// source revision) on one page, and per glove the main board and its six
// sensor nodes as the glove last reported them on the other, with the button
// that asks the main window to query the running gloves. It only displays:
// no device state, no query, no setting. A parentless top-level window on the
// GUI thread.
#pragma once

#include "HandHardwarePanel.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orv {

struct HardwareDeviceInfo;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // Label tones of the status line and the node badges.
    enum Tone { ToneNeutral = 0, ToneBusy = 1, ToneSuccess = 2, ToneError = 3 };

    explicit AboutDialog(QWidget* parent = nullptr);

    // "未连接" for an absent node's zero, "未获取" for a present one's.
    static QString formatVersion(std::uint32_t value, bool absent);
    // Three groups of 8 upper-case hex digits joined by "-".
    static QString formatSerial(const std::uint32_t (&words)[3], bool absent);
    static QString formatFaultCode(std::uint32_t code);
    // Any tone outside 1..3 is neutral; a null widget is left alone.
    static void applyStatusTone(QLabel* label, int tone);
    static void applyBadgeTone(QLabel* label, int tone);
    static void applyButtonTone(QPushButton* button, bool busy);
    // "未获取", word-wrapped, selectable, shown as plain text.
    static QLabel* makeValueLabel(QWidget* parent);

    void setHostInfo(const QString& appVersion, const QString& libraryVersions, const QString& buildTime,
                     const QString& revision);
    // Hand 1 is the right panel, any other value the left one.
    void setHandMessage(int hand, const QString& text);
    void applyHardwareInfo(int hand, const HardwareDeviceInfo& info);
    void setHandPanelVisible(int hand, bool visible);
    void setQueryBusy(bool busy);
    void setQueryStatus(const QString& text, bool ok);

    QListWidget* pageList() const { return m_pageList; }
    QStackedWidget* pageStack() const { return m_pageStack; }
    QPushButton* queryButton() const { return m_queryButton; }
    QLabel* queryStatusLabel() const { return m_queryStatus; }
    QLabel* appVersionLabel() const { return m_appVersion; }
    QLabel* libraryVersionsLabel() const { return m_libraryVersions; }
    QLabel* buildTimeLabel() const { return m_buildTime; }
    QLabel* revisionLabel() const { return m_revision; }
    const HandHardwarePanel& panel(int hand) const { return hand == 1 ? m_right : m_left; }

signals:
    void hardwareRefreshRequested();

private:
    HandHardwarePanel buildHandPanel(const QString& title, QWidget* parent);
    void resetHandPanel(HandHardwarePanel& panel, const QString& message);
    static void resetNodePanel(HardwareNodeLabels& node, const QString& badgeText);
    HandHardwarePanel& panelFor(int hand) { return hand == 1 ? m_right : m_left; }

    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_pageStack = nullptr;
    QLabel* m_appVersion = nullptr;
    QLabel* m_libraryVersions = nullptr;
    QLabel* m_buildTime = nullptr;
    QLabel* m_revision = nullptr;
    QPushButton* m_queryButton = nullptr;
    QLabel* m_queryStatus = nullptr;
    HandHardwarePanel m_left;
    HandHardwarePanel m_right;
};

} // namespace orv
