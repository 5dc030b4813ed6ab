// The developer dialog's "Tracker" tab: tracker source switch, the SteamVR
// tracker table with origin and wrist offsets, the hand-to-tracker binding,
// spatial locate, the headset body-joint table and the body-IK dump button.
// Everything goes through the controller. The tables and the binding block
// are rebuilt only while the tab is visible and once each time it is shown,
// so a hidden dialog costs nothing at the tracker poll rate. GUI thread.
#pragma once

#include "BodyJointRow.h"

#include <QList>
#include <QWidget>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace orv {

class AppController;
class HandTrackerMatchBox;
class UiPrompts;

class TrackerTab : public QWidget {
    Q_OBJECT
public:
    // controller may be null: the tab is built and ignores every action.
    TrackerTab(AppController* controller, std::function<UiPrompts&()> prompts, QWidget* parent = nullptr);

    // The periodic rebuilds: no-ops while the tab is not visible.
    void onTrackerUpdated();
    void onBodyJointsChanged();
    void onStateChanged();
    // Everything at once, visible or not.
    void refreshAll();

    void refreshTrackerSourcePage();
    void refreshSteamVrTable();
    QString selectedTrackerSerial() const;
    void refreshHandTrackerMatching();
    void refreshSpatialLocateButtons();
    void refreshPicoJointTable();
    // The joint table as refreshPicoJointTable fills it from these rows.
    void fillPicoJointTable(bool bodyMode, const QList<BodyJointRow>& joints);
    void refreshBodyIkDumpButton();
    void setOriginFromSelection();
    void toggleBodyIkDump();

    QComboBox* sourceCombo() const { return m_sourceCombo; }
    QStackedWidget* pages() const { return m_pages; }
    QLabel* steamVrStatusLabel() const { return m_steamVrStatus; }
    QTableWidget* steamVrTable() const { return m_steamVrTable; }
    QDoubleSpinBox* wristOffsetSpin(int hand, int axis) const { return m_offsetSpins[hand][axis]; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* showMarkersButton() const { return m_showMarkers; }
    QLabel* gloveStatusLabel(int hand) const;
    QComboBox* trackerCombo(int hand) const;
    QTableWidget* picoJointTable() const { return m_picoJointTable; }
    QPushButton* bodyIkDumpButton() const { return m_bodyIkDump; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSteamVrPage();
    QWidget* buildPicoPage();
    void connectActions();
    void fillFromController();
    void onOffsetEdited(int hand);
    void setSpatial(bool on);

    AppController* m_controller;
    std::function<UiPrompts&()> m_prompts;
    bool m_syncing = false;   // the dialog writes the offset boxes itself

    QComboBox* m_sourceCombo = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_steamVrStatus = nullptr;
    QTableWidget* m_steamVrTable = nullptr;
    QPushButton* m_origin = nullptr;
    QPushButton* m_resetOrigin = nullptr;
    QDoubleSpinBox* m_offsetSpins[2][3] = {};
    QPushButton* m_apply = nullptr;
    QPushButton* m_showMarkers = nullptr;
    HandTrackerMatchBox* m_match = nullptr;
    QTableWidget* m_picoJointTable = nullptr;
    QPushButton* m_bodyIkDump = nullptr;
};

} // namespace orv
