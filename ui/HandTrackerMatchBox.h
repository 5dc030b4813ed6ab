// The tracker tab's "手与设备匹配" block: per hand whether its glove runs and
// which tracker serial is bound to it, plus the spatial-locate buttons. The
// hand combos offer the trackers whose pose is valid; while either combo's
// list is open they are left alone so the user's choice is not pulled away.
// GUI thread.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace orv {

class AppController;

class HandTrackerMatchBox : public QGroupBox {
    Q_OBJECT
public:
    // controller may be null: the block is built and ignores every choice.
    explicit HandTrackerMatchBox(AppController* controller, QWidget* parent = nullptr);

    void refresh();
    void refreshSpatialLocateButtons();

    QLabel* gloveStatusLabel(int hand) const { return m_gloveStatus[hand]; }
    QComboBox* trackerCombo(int hand) const { return m_combos[hand]; }
    QPushButton* startSpatialButton() const { return m_startSpatial; }
    QPushButton* exitSpatialButton() const { return m_exitSpatial; }

private:
    bool popupOpen() const;

    AppController* m_controller;
    bool m_syncing = false;
    QStringList m_knownSerials;   // the tracked serials last put into the combos
    QLabel* m_gloveStatus[2] = {};
    QComboBox* m_combos[2] = {};
    QPushButton* m_startSpatial = nullptr;
    QPushButton* m_exitSpatial = nullptr;
};

} // namespace orv
