// The body tracking step: the tracker wrist poses shown in the view, and one
// full-body solve per tracker poll while the headset streams (hands from the
// frame slots, the motion frame to the UDP body stream, the body shown in the
// view, the optional body-IK dump). It decides when the body display mode
// starts and ends; what the mode changes in the program's state is the
// listener's (modeChanged, emitted right after the switch).
//
// Thread: GUI thread (tracker polls arrive there).
#pragma once

#include "AppState.h"
#include "BodyIkDumpFile.h"
#include "HandFrameSnapshot.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace orv {

class BodyIkService;
class FrameHub;
class OutputCoordinator;
class SessionManager;
class TrackerPoseService;
class VizFramePublisher;

class BodyTrackingStep : public QObject {
    Q_OBJECT
public:
    struct Services {
        FrameHub& hub;
        TrackerPoseService& trackers;
        BodyIkService& bodyIk;
        OutputCoordinator& output;
        VizFramePublisher& publisher;
        SessionManager& sessions;
        const AppState& state;   // read: the AHRS follow switch
    };

    // Every service must outlive the step.
    explicit BodyTrackingStep(const Services& services, QObject* parent = nullptr);

    bool isBodyIkMode() const { return m_bodyIkMode; }
    // The view's tracker markers and wrist poses from the current tracker states.
    void pushTrackerPoses();
    // One step: switches the body mode on or off and, with fresh headset
    // data, solves the body.
    void update();
    // A tracker poll: wrist poses (unless the headset is the source), then a step.
    void onTrackerPolled();
    // A hand frame the status shows: keeps the body solve's "no forearm"
    // hint of that hand; true when the hint changed.
    bool noteHandFrame(const HandFrameSnapshot& snap);
    BodyIkDumpFile& dump() { return m_dump; }
    const BodyIkDumpFile& dump() const { return m_dump; }

signals:
    void modeChanged(bool on);
    void jointsUpdated();
    void logMessage(const QString& line);

private:
    void setMode(bool on);
    void solve();

    Services m_s;
    bool m_bodyIkMode = false;
    std::int64_t m_lastJointsUpdatedMs = INT64_MIN / 2;   // steady ms
    std::int64_t m_lastBodyFrameMs = INT64_MIN / 2;
    BodyIkDumpFile m_dump;
};

} // namespace orv
