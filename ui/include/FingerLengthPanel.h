// One hand's finger-length panel on the calibration tab: the heading-trim
// slider and the 15 bone lengths of the hand's profile (finger by segment),
// edited through the controller and written by "应用", restored by "恢复".
// Shows a single hint line instead while the hand has nothing to edit.
// GUI thread.
#pragma once

#include "AppState.h"
#include "CalibrationText.h"

#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

namespace orv {

class AppController;

class FingerLengthPanel : public QWidget {
    Q_OBJECT
public:
    FingerLengthPanel(AppController* controller, int hand, QWidget* parent = nullptr);

    // Hint or editor for the state (loads the editor when it appears).
    void updateFor(const AppState& state);
    // Fills the editor from the controller without sending anything back.
    void load();
    bool editorVisible() const;
    QString hintText() const;
    QDoubleSpinBox* lengthSpin(int finger, int segment) const { return m_lengthSpins[3 * finger + segment]; }
    QSlider* headingSlider() const { return m_headingSlider; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* restoreButton() const { return m_restore; }

signals:
    void logLine(QString line);

private:
    void commit();
    void restoreDefaults();
    void applyLengths();
    void onHeading(int value);

    AppController* m_ctl;
    int m_hand;
    bool m_filling = false;
    QLabel* m_hint;
    QWidget* m_content;
    QDoubleSpinBox* m_lengthSpins[15];
    QSlider* m_headingSlider;
    QLabel* m_headingLabel;
    QPushButton* m_restore;
    QPushButton* m_apply;
};

} // namespace orv
