// A self-painted table of one kind of per-hand sensor data (fingertip IMU,
// coil position or orientation, IK joint position or orientation, magnetic
// interference). Cells are formatted into small byte-limited texts when a
// snapshot arrives; setSnapshot says whether anything visible changed, so the
// panel repaints only then. GUI thread.
#pragma once

#include "HandFrameSnapshot.h"
#include "InterferenceConfidence.h"

#include <QByteArray>
#include <QWidget>

#include <functional>

namespace orv {

enum class StatusGridKind : int {
    FingertipImu = 0,
    CoilPosition = 1,
    CoilOrientation = 2,
    JointPosition = 3,
    JointOrientation = 4,
    Interference = 5,
};

// printf-style number text that fits capBytes, else "---" (also for NaN/inf).
QByteArray numberCell(const char* format, double value, int capBytes);
// UTF-8 text cut to at most capBytes without splitting a character.
QByteArray fitUtf8(const QByteArray& text, int capBytes);

class StatusGrid : public QWidget {
public:
    static constexpr int kImuTextBytes = 39;
    static constexpr int kCellBytes = 15;
    static constexpr int kPercentBytes = 7;
    static constexpr int kJointRows = 21;   // 20 joints and the forearm

    StatusGrid(StatusGridKind kind, QWidget* panel);

    bool setSnapshot(const HandFrameSnapshot& snap);
    void setPureMagMode(bool on);
    int contentHeight() const;
    void setLayoutChangedCallback(std::function<void()> callback) { m_layoutChanged = std::move(callback); }
    StatusGridKind kind() const { return m_kind; }
    // The width its columns and IMU lines are painted in, so a narrow dock
    // scrolls instead of cutting the last column.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override { return minimumSizeHint(); }

    // Cell texts as painted, for the panel's tests.
    QByteArray gyroText(int sensor) const { return m_gyro[sensor]; }
    QByteArray accText(int sensor) const { return m_acc[sensor]; }
    QByteArray cell(int row, int column) const { return m_cell[row][column]; }
    QByteArray statusText(int sensor) const { return m_status[sensor]; }
    QByteArray percentText(int sensor) const { return m_percent[sensor]; }
    int level(int sensor) const { return m_level[sensor]; }
    bool isExpanded(int group) const { return m_expanded[group]; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int labelWidth() const;
    void paintHeader(class QPainter& p, int L);
    void paintTriangle(class QPainter& p, int x, int y, bool expanded);
    void paintSeparator(class QPainter& p, int y);

    StatusGridKind m_kind;
    bool m_pureMagMode = false;
    bool m_expanded[6] = {true, false, false, false, false, false};
    QByteArray m_gyro[6];
    QByteArray m_acc[6];
    QByteArray m_cell[kJointRows][3];
    QByteArray m_status[6];
    QByteArray m_percent[6];
    int m_level[6] = {0, 0, 0, 0, 0, 0};
    bool m_disturbed[6] = {false, false, false, false, false, false};
    std::function<void()> m_layoutChanged;
};

} // namespace orv
