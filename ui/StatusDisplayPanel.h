// Content of the status dock: a hand selector with a one-line readout of the
// hand's stream health, six foldable sections with a StatusGrid each and the
// magnetic source's pose in the wrist frame. Keeps
// the newest status frame per hand and reformats the visible grids of the
// selected hand at most every 50 ms (steady clock). GUI thread.
#pragma once

#include "HandFrameSnapshot.h"
#include "StreamHealth.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orv {

class StatusGrid;

class StatusDisplayPanel : public QWidget {
public:
    using Clock = std::function<std::int64_t()>;   // milliseconds, steady

    explicit StatusDisplayPanel(QWidget* parent = nullptr);

    void onStatusFrame(const HandFrameSnapshot& frame);
    void clearFrames();
    void refreshNow();
    void setSourcePose(int hand, bool valid, const float* position, const float* rotation);
    void setCurrentHand(int hand);
    void setPureMagMode(bool on);
    // Hand 0 left, any other value right; shown when that hand is selected.
    void setStreamHealth(int hand, const StreamHealth& health);

    int selectedHand() const { return m_selectedHand; }
    StatusGrid* grid(int kind) const { return m_grids[kind]; }
    QLabel* sourcePositionLabel(int axis) const { return m_sourcePos[axis]; }
    QLabel* sourceQuatLabel(int index) const { return m_sourceQuat[index]; }
    QLabel* streamHealthLabel() const { return m_streamLabel; }
    // Tests replace the clock; the default is the steady clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct SourcePoseText {
        bool valid = false;
        QString pos[3];
        QString quat[4];
    };

    void refreshGrids();
    void updateSourceLabels();
    void updateStreamLabel();
    QToolButton* addSection(const QString& title, QWidget* content, bool expanded);
    void onHandComboChanged();
    void onSectionToggled(QToolButton* button, QWidget* content, bool checked);
    void onSourceSectionToggled(QToolButton* button, QWidget* box, bool checked);
    std::int64_t nowMs() const;

    QComboBox* m_handCombo = nullptr;
    StatusGrid* m_grids[6] = {};
    QVBoxLayout* m_sectionLayout = nullptr;
    SourcePoseText m_sourcePose[2];
    QLabel* m_sourcePos[3] = {};
    QLabel* m_sourceQuat[4] = {};
    QLabel* m_streamLabel = nullptr;
    StreamHealth m_streamHealth[2];
    int m_selectedHand = 1;
    bool m_pureMagMode = false;
    HandFrameSnapshot m_frames[2];
    bool m_hasFrame[2] = {false, false};
    bool m_refreshedOnce = false;     // false: the next frame refreshes at once
    std::int64_t m_lastRefreshMs = 0;
    Clock m_clock;
};

} // namespace orv
