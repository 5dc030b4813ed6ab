// The QOpenGLWindow the 3D view is drawn in: takes the newest frame of each
// hand from the frame mailbox at every paint, lets the renderer draw it, puts
// the overlay on top, repaints on every presented frame while live content is
// shown (the render loop) and turns mouse input into orbit, pan and zoom.
// GUI thread; isRenderLoopActive may be read from any thread.
#pragma once

#include "HandFrameSnapshot.h"
#include "HandRenderer.h"
#include "ViewOverlay.h"

#include <QOpenGLWindow>
#include <QPoint>

#include <atomic>
#include <cstdint>

namespace orv {

class LatestFrameSlot;

class HandGlWindow : public QOpenGLWindow {
    Q_OBJECT
public:
    explicit HandGlWindow(QWindow* parent = nullptr);
    ~HandGlWindow() override;

    void setMailbox(LatestFrameSlot* mailbox) { m_mailbox = mailbox; }
    void resetHands();
    void requestRepaint();
    // Frames per second the gloves delivered since the last call, averaged
    // over the hands that delivered any; the measured figure, not a nominal one.
    int dataRateHz(std::int64_t elapsedMs);

    std::uint64_t paintCount() const { return m_paintCount; }
    bool isGlReady() const { return m_glReady; }
    bool isRenderLoopActive() const { return m_renderLoopActive.load(std::memory_order_acquire); }
    bool hasLiveContent() const { return m_renderer.hasLiveContent(); }
    HandRenderer& renderer() { return m_renderer; }
    const OverlayState& overlayState() const { return m_overlayState; }

    void setWristAnchor(char side, bool follow, bool valid, const float rotation[4]);
    void setShowMagSourceAxes(bool on);
    void setWristRotationFromForearm(bool on) { m_renderer.setWristRotationFromForearm(on); }
    void setForearmFilterLevel(const QString& level) { m_renderer.setForearmFilterLevel(level); }
    void setBodyFilterLevel(const QString& level) { m_renderer.setBodyFilterLevel(level); }
    void setCapsuleThickness(int finger, float scale);
    void setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3], const float rotation[4],
                        const float trackerPos[3], const float previewWristPos[3], bool showMarkers);
    void setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                      const QStringList& names, const QVector<QQuaternion>& rotations);
    void applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                           const QString& rawStyle, const QString& trajectoryFilter, const QString& handStyle,
                           double stretchStrength, const QString& light, bool showRealCoilPosition);
    void setStatsText(const QString& text);
    void setInfoText(const QString& text);

signals:
    void initialized(bool ok);

protected:
    bool event(QEvent* e) override;
    void exposeEvent(QExposeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void releaseGlResources();
    void updateRenderLoop();
    void stopRenderLoop();
    void repaintWhenIdle();
    void takeFrames();

    HandRenderer m_renderer;
    ViewOverlay m_overlay;
    OverlayState m_overlayState;
    LatestFrameSlot* m_mailbox = nullptr;
    HandFrameSnapshot m_frames[2];
    std::int64_t m_lastSeq[2] = {0, 0};
    std::int32_t m_prevFrameIndex[2] = {0, 0};
    bool m_frameIndexValid[2] = {false, false};
    std::int32_t m_framesAdvanced[2] = {0, 0};
    std::uint64_t m_paintCount = 0;
    bool m_glReady = false;
    // Read by worker threads through the view's repaint requests.
    std::atomic<bool> m_renderLoopActive{false};
    float m_yaw = 0.f, m_pitch = 0.f, m_zoom = 1.f;
    int m_dragMode = 0;
    QPoint m_lastMouse;
    QString m_lastProblems;
};

} // namespace orv
