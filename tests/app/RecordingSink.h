// A HandVizSink for the controller tests that records every call as a line
// of text. Called from the controller's thread and from workers (repaints).
#pragma once

#include "HandVizSink.h"

#include <QStringList>

#include <atomic>
#include <mutex>

namespace orv::ctltest {

// Turns calls on the view sink into short text lines, kept in arrival order, so that a test can
// compare what the view was told with a plain string list. The overrides format their text first
// and pass it to add(), which appends under a mutex; take() hands the list over and empties it, so
// each check starts fresh. Repaint requests are only counted and wrist anchors are ignored, so
// neither adds a line.
class RecordingSink : public HandVizSink {
public:
    void onHandFrame(const HandFrameSnapshot& snap) override { add(QStringLiteral("frame %1").arg(snap.hand)); }
    void applyViewSettings(const QString& page, bool, bool, bool showTrajectory, const QString& rawStyle,
                           const QString& handStyle, double, const QString& light, const QString& trajectoryFilter,
                           bool showRealCoil) override
    {
        // The five strings fill %1 to %5 in one call; each later arg() takes the lowest marker
        // left, so trail must come before coil. Bools print as 1 or 0.
        add(QStringLiteral("apply page=%1 raw=%2 hand=%3 light=%4 traj=%5 trail=%6 coil=%7")
                .arg(page, rawStyle, handStyle, light, trajectoryFilter)
                .arg(showTrajectory)
                .arg(showRealCoil));
    }
    void setWristAnchor(std::uint32_t, char, bool, bool, const float[4]) override {}
    void setShowMagSourceAxes(bool on) override { add(QStringLiteral("magAxes %1").arg(on)); }
    void setWristRotationFromForearm(bool on) override { add(QStringLiteral("wristFromForearm %1").arg(on)); }
    void setForearmFilterLevel(const QString& level) override { add(QStringLiteral("forearm %1").arg(level)); }
    void setBodyFilterLevel(const QString& level) override { add(QStringLiteral("body %1").arg(level)); }
    void setCapsuleThickness(int finger, float scale) override
    {
        add(QStringLiteral("capsule %1 %2").arg(finger).arg(scale, 0, 'f', 2));
    }
    void setTrackerPose(char side, bool spatial, bool valid, const float[3], const float[4], const float[3],
                        const float[3], bool markers) override
    {
        // QLatin1Char keeps the side a letter: 'L', true, false, true gives "tracker L 1 0 1". The
        // pose arrays are not recorded.
        add(QStringLiteral("tracker %1 %2 %3 %4").arg(QLatin1Char(side)).arg(spatial).arg(valid).arg(markers));
    }
    void setBodyFrame(bool valid, const QVector<QVector3D>&, const QVector<int>&, const QStringList&,
                      const QVector<QQuaternion>&) override
    {
        add(QStringLiteral("bodyFrame %1").arg(valid));
    }
    void resetHands() override { add(QStringLiteral("resetHands")); }
    void setViewActive(bool active) override { add(QStringLiteral("active %1").arg(active)); }
    void requestRepaint() override { repaints.fetch_add(1); }

    QStringList take()
    {
        // Copying and clearing under one lock puts a call from another thread in this list or the
        // next, never in both or neither.
        std::lock_guard lock(m_mutex);
        QStringList out = m_calls;
        m_calls.clear();
        return out;
    }

    // Atomic, so it can be read without the mutex while workers add to it.
    std::atomic<int> repaints{0};

private:
    void add(const QString& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
    }
    std::mutex m_mutex;
    QStringList m_calls;
};

} // namespace orv::ctltest
