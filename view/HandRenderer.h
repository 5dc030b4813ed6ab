// The OpenGL 3.3 drawing engine of the 3D view: hands in five styles, the raw
// sensor page with trails, the body page, grid, axes and diagnostics, with the
// smoothing filters, the view settings, wrist anchors and tracker poses it is
// fed. Held by HandGlWindow; GUI thread, except setWristAnchor (any thread,
// guarded by the anchor mutex).
#pragma once

#include "BodyFrame.h"
#include "HandFrameSnapshot.h"
#include "HandStylePainter.h"
#include "OneEuroFilter.h"
#include "RendererGpu.h"
#include "SensorPage.h"
#include "SensorPagePainter.h"
#include "SkinnedModelSlots.h"
#include "ViewCamera.h"
#include "ViewSettings.h"
#include "WristSmoother.h"

#include <QMutex>
#include <QQuaternion>
#include <QStringList>

#include <vector>

namespace orv {

struct WristAnchor {
    bool follow = false;
    bool valid = false;
    float rotation[4] = {1.f, 0.f, 0.f, 0.f};
};

struct TrackerWristPose {
    bool spatialLocate = false;
    bool valid = false;
    bool showMarkers = false;
    float wristPos[3] = {};
    float rotation[4] = {1.f, 0.f, 0.f, 0.f};
    float trackerPos[3] = {};
    float previewWristPos[3] = {};
};

class HandRenderer {
public:
    HandRenderer();
    HandRenderer(const HandRenderer&) = delete;
    HandRenderer& operator=(const HandRenderer&) = delete;
    ~HandRenderer();

    bool initialize();
    bool initializeGl() { return initialize(); }
    void releaseGl();
    bool isInitialized() const { return m_gpu.isInitialized(); }

    void ingestSensorFrame(const HandFrameSnapshot& snap);
    void ingestFrame(const HandFrameSnapshot& snap) { ingestSensorFrame(snap); }
    void render(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right);
    bool hasLiveContent() const;
    void resetHands();

    // Settings and intake.
    void applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                           const QString& rawStyle, const QString& trajectoryFilter, const QString& handStyle,
                           double stretchStrength, const QString& light, bool showRealCoilPosition);
    void setWristAnchor(char side, bool follow, bool valid, const float rotation[4]);
    void setForearmFilterLevel(const QString& level);
    void setBodyFilterLevel(const QString& level);
    void setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                      const QStringList& names, const QVector<QQuaternion>& rotations);
    void setCapsuleThickness(int finger, float scale) { m_settings.setCapsuleThickness(finger, scale); }
    void setWristRotationFromForearm(bool on);
    void setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3], const float rotation[4],
                        const float trackerPos[3], const float previewWristPos[3], bool showMarkers);
    void setShowMagSourceAxes(bool on) { m_settings.showMagSourceAxes = on; }
    // Where the model files are read from; empty finds them beside the program.
    void setModelRoot(const QString& root) { m_slots.setModelRoot(root); }

    // Camera.
    void setOrbit(float yaw, float pitch, float zoom);
    void setCamera(float yaw, float pitch, float zoom) { setOrbit(yaw, pitch, zoom); }
    void pan(float dx, float dy, int width, int height);
    void panByPixels(float dx, float dy, int width, int height) { pan(dx, dy, width, height); }
    void resetCamera() { m_camera.reset(); }

    // Read-only views for the window, the overlay, tests and the benchmark.
    const ViewSettings& settings() const { return m_settings; }
    const ViewCamera& camera() const { return m_camera; }
    CameraFrame cameraFrame(float aspect) const;
    QMatrix4x4 frameMatrix(int width, int height) const;
    const SensorPage& sensorPage() const { return m_sensors; }
    const BodyFrame& bodyFrame() const { return m_body; }
    int bodySmoothingEntries() const { return int(m_bodyFilters.size()); }
    const WristSmoothState& wristSmoothing(int side) const { return m_wristSmooth.state(side); }
    WristAnchor anchor(int side) const;
    // Places the 21 joints of a snapshot in view space as the hands pass does.
    void placeHandJoints(int side, const HandFrameSnapshot& snap, QVector3D out[21]);
    // Model files that could not be used, "file: reason" per line.
    QString modelProblems() const;
    const SkinnedModelSlots& modelSlots() const { return m_slots; }

    // Every joint p becomes w + q (p - w) q*, w = joint 0.
    static void rotateJointsAboutWrist(const float in[21][3], const float q[4], float out[21][3]);

private:
    struct Placement {
        bool useTracker = false;
        float offset = 0.f;
        bool hasRotation = false;
        QQuaternion rotation;
        QQuaternion correction;
    };
    Placement placementFor(int side, const HandFrameSnapshot& snap, const WristAnchor& anchor);
    QVector3D placePoint(const Placement& pl, int side, const QVector3D& p, const QVector3D& wrist) const;
    void storeBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                        const QStringList& names, const QVector<QQuaternion>& rotations);

    void drawHandsPass(const HandFrameSnapshot* snaps[2], const WristAnchor anchors[2], const LitParams& lit);
    void drawDiagnostics(const HandFrameSnapshot* snaps[2], const WristAnchor anchors[2], const QMatrix4x4& mvp);
    void drawTrackerMarkers(const QMatrix4x4& mvp);
    void drawBodySticks(const QMatrix4x4& mvp);
    SensorPlacement sensorPlacement(int side, bool bothActive);

    RendererGpu m_gpu;
    HandStylePainter m_styles{m_gpu};
    SkinnedModelSlots m_slots{m_gpu};
    SensorPagePainter m_sensorPainter{m_gpu, m_styles};
    ViewSettings m_settings;
    ViewCamera m_camera;
    SensorPage m_sensors;
    mutable QMutex m_anchorMutex;
    WristAnchor m_anchors[2];
    TrackerWristPose m_trackers[2];
    WristSmoother m_wristSmooth;
    BodyFrame m_body;
    struct BodyJointFilter {
        OneEuroState pos[3];
        QuatSmoothState rot;
    };
    std::vector<BodyJointFilter> m_bodyFilters;
    std::int64_t m_lastBodyMs = 0;
    bool m_seen[2] = {false, false};
};

} // namespace orv
