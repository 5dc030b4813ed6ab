// The developer dialog's "磁干扰判断选项" tab: seven switches choosing which
// symptoms the sensor runtime counts as magnetic interference (the whole set
// goes to the controller on every toggle) and a table of the newest verdict
// and confidence of all twelve sensors. Frames are stored always; the table
// is rebuilt only while the tab is visible and once when it is shown.
// GUI thread.
#pragma once

#include "AppController.h"
#include "HandFrameSnapshot.h"

#include <QWidget>

class QCheckBox;
class QTableWidget;

namespace orv {

class InterferenceTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOptionCount = 7;

    // controller may be null: the boxes then start with the first six checked.
    explicit InterferenceTab(AppController* controller, QWidget* parent = nullptr);

    // Byte k of the runtime's option record (0..6, in the record's order).
    static bool& optionByte(MagInterfOptions& options, int k);
    static bool optionByte(const MagInterfOptions& options, int k);

    void applyChecks();
    // Boxes follow the controller's set without sending it back.
    void syncChecks();
    void onStatusFrame(const HandFrameSnapshot& snap);
    void refreshTable();

    QCheckBox* check(int k) const { return m_checks[k]; }
    QTableWidget* table() const { return m_table; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppController* m_controller;
    QCheckBox* m_checks[kOptionCount] = {};
    QTableWidget* m_table = nullptr;
    HandFrameSnapshot m_lastFrames[2];
    bool m_frameSeen[2] = {false, false};
};

} // namespace orv
