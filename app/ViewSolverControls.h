// The view, solver, attitude-follow (AHRS) and connection options the window
// changes: each setter normalises its value, keeps the AppState field, the
// settings store and the live consumers (the view's sink, the frame
// publisher, the running hand workers) in step, and reports through its hooks.
// Lives on the GUI thread, owned by the controller.
#pragma once

#include "AppState.h"

#include <orvelle_magsensor.h>

#include <QString>

#include <functional>

namespace orv {

class FrameHub;
class SessionManager;
class VizFramePublisher;

using MagInterfOptions = orvelle_magsensor::MagInterfOptions;

class ViewSolverControls {
public:
    // Every service outlives the controls.
    struct Services {
        AppState& state;   // the controller's state record; edits its view, solver and connection fields
        FrameHub& hub;     // the view's sink
        VizFramePublisher& publisher;
        SessionManager& sessions;   // the running hand workers
    };
    struct Hooks {
        std::function<void()> emitState;
        std::function<void(const QString& line)> log;
        std::function<bool()> isBodyIkMode;
        // The topology changed: which port holds which hand is known no more.
        std::function<void()> clearIdentification;
        std::function<void()> magInterfOptionsChanged;
    };

    ViewSolverControls(const Services& services, Hooks hooks);

    ViewSolverControls(const ViewSolverControls&) = delete;
    ViewSolverControls& operator=(const ViewSolverControls&) = delete;

    // Ignored while a session runs.
    void setLeftPort(const QString& port);
    void setRightPort(const QString& port);
    void setBaudRate(int baud);
    void setHandTopology(int topology);

    void setHandStyle(const QString& style);
    void setRawStyle(const QString& style);
    void setBodyHandStyle(const QString& style);
    void setPage(const QString& page);
    void setLight(const QString& light);
    void setShowTrajectory(bool on);
    void setTrajectoryFilter(const QString& level);
    void setForearmFilter(const QString& level);
    void setBodyFilter(const QString& level);
    void setCapsuleThickness(int finger, int percent);
    void setShowRealCoilPosition(bool on);
    void setShowMagSourceAxes(bool on);
    void setWristRotationFromForearm(bool on);
    void setShowTotalTiming(bool on);
    void setShowModuleTimings(bool on);

    void setEnableZupt(bool on);
    void setEnablePureMag(bool on);
    void setPinchEnabled(bool on);
    void setMagDisturbEnabled(bool on);
    MagInterfOptions magInterfOptions() const { return m_magInterfOptions; }
    void setMagInterfOptions(const MagInterfOptions& options);
    void setTimeSyncEnabled(bool on);

    void setAhrsFollow(bool on);
    void setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg);
    void zeroAhrs();

    void setViewActive(bool active);
    // Hands the page, styles, light and trajectory options to the sink.
    void pushViewConfig();

private:
    void emitState() { m_hooks.emitState(); }
    void log(const QString& line) { m_hooks.log(line); }
    void setTimingFlags();

    AppState& m_state;
    FrameHub* m_hub;
    VizFramePublisher* m_publisher;
    SessionManager* m_sessions;
    Hooks m_hooks;
    MagInterfOptions m_magInterfOptions;
};

} // namespace orv
