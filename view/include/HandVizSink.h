// The one interface through which the controller and the frame publisher
// drive the 3D view. Implemented by HandGlView (GUI thread); setWristAnchor
// and requestRepaint may be called from other threads.
#pragma once

#include "HandFrameSnapshot.h"

#include <QQuaternion>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QVector3D>

#include <cstdint>

namespace orv {

class HandVizSink {
public:
    virtual ~HandVizSink() = default;

    // A played-back frame has been written into the frame mailbox; the view
    // repaints from the mailbox, the snapshot itself is not needed.
    virtual void onHandFrame(const HandFrameSnapshot& snap) = 0;
    virtual void applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                   const QString& rawStyle, const QString& handStyle, double stretchStrength,
                                   const QString& light, const QString& trajectoryFilter,
                                   bool showRealCoilPosition) = 0;
    // side 'L' or 'R'; rotation w, x, y, z. Any thread.
    virtual void setWristAnchor(std::uint32_t frameCounter, char side, bool follow, bool valid,
                                const float rotation[4]) = 0;
    virtual void setShowMagSourceAxes(bool on) = 0;
    virtual void setWristRotationFromForearm(bool on) = 0;
    virtual void setForearmFilterLevel(const QString& level) = 0;
    virtual void setBodyFilterLevel(const QString& level) = 0;
    // finger 0..4 thumb to little finger; scale 0.7..1.3.
    virtual void setCapsuleThickness(int finger, float scale) = 0;
    // Positions in metres, rotation w, x, y, z.
    virtual void setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3],
                                const float rotation[4], const float trackerPos[3],
                                const float previewWristPos[3], bool showMarkers) = 0;
    // Parallel arrays, one entry per body joint; parents -1 for the root.
    // valid false or empty arrays clear the body.
    virtual void setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                              const QStringList& names, const QVector<QQuaternion>& rotations) = 0;
    virtual void resetHands() = 0;
    virtual void setViewActive(bool active) = 0;
    // Any thread; coalesced so that at most one request is on its way.
    virtual void requestRepaint() = 0;
};

} // namespace orv
