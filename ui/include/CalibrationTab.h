// The run page's calibration tab: starts and cancels the guided calibrations
// of the logged-in user through the controller, shows their status and log,
// holds the two finger-length panels and feeds the calibration guide window
// (created on first need, owned by the page's top-level window; closing it by
// hand cancels the calibration). GUI thread.
#pragma once

#include "AppState.h"
#include "CalibGuideDialog.h"
#include "HandId.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orv {

class AppController;
class FingerLengthPanel;

// Colour level of a calibration line.
enum class CalibLineLevel { Prepare, Capture, Busy, Success, Failure, Neutral };
CalibLineLevel classifyCalibLine(const QString& line);
QColor calibLineColor(CalibLineLevel level);

class CalibrationTab : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationTab(AppController* controller, QWidget* parent = nullptr);

    void startBasicCalibration(int hand);
    void startPinchCalibration(int hand);
    // Buttons and panels for the controller's state.
    void updateCalibControls(const AppState& state);
    void refreshFingerPanels();
    void appendCalibLog(const QString& line);

    CalibGuideDialog* guideDialog() const { return m_guideDialog; }
    FingerLengthPanel* fingerPanel(int hand) const { return m_panels[hand == 0 ? 0 : 1]; }
    QPushButton* basicButton(int hand) const { return m_basic[hand == 0 ? 0 : 1]; }
    QPushButton* pinchButton(int hand) const { return m_pinch[hand == 0 ? 0 : 1]; }
    QPushButton* cancelButton() const { return m_cancel; }
    QCheckBox* showGuideBox() const { return m_showGuide; }
    QString statusText() const;
    QPlainTextEdit* log() const { return m_log; }

private:
    void onRecordStatus(const QString& line);
    void onCalibGuideChanged(const QString& title, const QString& instruction, const QString& mediaPath,
                             const QString& statusLine, bool active, bool userCancelled);
    void onCalibFinished(HandId hand, bool ok, const QString& message, bool userCancelled);
    void onShowGuideToggled(bool on);
    void ensureGuideDialog();
    void pushGuideToDialog(bool interrupted);
    void setStatus(const QString& text, CalibLineLevel level);

    AppController* m_ctl;
    QPushButton* m_basic[2];
    QPushButton* m_pinch[2];
    QLabel* m_status;
    QCheckBox* m_showGuide;
    QPushButton* m_cancel;
    FingerLengthPanel* m_panels[2];
    QPlainTextEdit* m_log;
    QPointer<CalibGuideDialog> m_guideDialog;
    QString m_guideTitle, m_guideInstruction, m_guideMediaPath, m_guideStatusLine;
};

} // namespace orv
