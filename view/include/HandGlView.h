// Host widget of the 3D view and the view's HandVizSink. It probes for an
// OpenGL 3.3 context first (creating a GL window without one crashes on
// machines without a display), embeds the HandGlWindow when there is one and
// shows the fallback text otherwise, and keeps the frame-rate and
// processing-time lines of the overlay. Every sink operation forwards to the
// window and is a no-op without it. GUI thread; setWristAnchor and
// requestRepaint may be called from any thread.
#pragma once

#include "HandVizSink.h"

#include <QElapsedTimer>
#include <QWidget>

#include <atomic>

class QLabel;
class QTimer;

namespace orv {

class LatestFrameSlot;
class HandGlWindow;
struct FrameTimingStats;

struct FrameTimingAverages {
    bool valid = false;
    bool hasIk = false;
    double runtimeMs = 0, ikMs = 0, udpMs = 0, totalMs = 0;
};

class HandGlView : public QWidget, public HandVizSink {
    Q_OBJECT
public:
    explicit HandGlView(QWidget* parent = nullptr);
    ~HandGlView() override;

    // The controller's left/right frame mailbox pair.
    void setMailbox(LatestFrameSlot* mailbox);
    void setTimingOverlay(bool showTotal, bool showBreakdown, bool leftActive, bool rightActive);
    void setExtraStatusText(const QString& text);

    bool isReady() const { return m_ready; }
    // An OpenGL 3.3 context could be created on this machine.
    bool hasGlCanvas() const { return m_glCapable; }
    // Repaints actually carried out (tests count coalescing with it).
    int repaintCount() const { return m_repaintCount; }
    HandGlWindow* glWindow() const { return m_window; }

    // The overlay's frame-rate figure: the smoothed measured paint rate,
    // rounded (a 10 % loss must show, so no snapping to nominal rates).
    static int displayedFps(double fpsEma) { return int(fpsEma + 0.5); }
    static FrameTimingAverages averageTimings(FrameTimingStats& stats);
    static QString formatHandTiming(bool showTotal, bool showBreakdown, const FrameTimingAverages& a);

    // HandVizSink
    void onHandFrame(const HandFrameSnapshot& snap) override;
    void applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                           const QString& rawStyle, const QString& handStyle, double stretchStrength,
                           const QString& light, const QString& trajectoryFilter,
                           bool showRealCoilPosition) override;
    void setWristAnchor(std::uint32_t frameCounter, char side, bool follow, bool valid,
                        const float rotation[4]) override;
    void setShowMagSourceAxes(bool on) override;
    void setWristRotationFromForearm(bool on) override;
    void setForearmFilterLevel(const QString& level) override;
    void setBodyFilterLevel(const QString& level) override;
    void setCapsuleThickness(int finger, float scale) override;
    void setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3],
                        const float rotation[4], const float trackerPos[3], const float previewWristPos[3],
                        bool showMarkers) override;
    void setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                      const QStringList& names, const QVector<QQuaternion>& rotations) override;
    void resetHands() override;
    void setViewActive(bool active) override;
    void requestRepaint() override;

signals:
    void readyChanged(bool ready);
    void embedVisibleChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static bool probeGl33();
    void showFallback();
    void doRepaint();
    void onCanvasInitialized(bool ok);
    void onFpsTick();
    void onTimingTick();
    void updateTimers();
    void updateTimingTimer();

    HandGlWindow* m_window = nullptr;
    QWidget* m_glHost = nullptr;
    QWidget* m_container = nullptr;
    QTimer* m_fpsTimer = nullptr;
    QTimer* m_timingTimer = nullptr;
    QElapsedTimer m_fpsClock;
    std::uint64_t m_lastPaintCount = 0;
    double m_fpsEma = 0;
    bool m_fpsEmaValid = false;
    QLabel* m_fallbackLabel = nullptr;
    LatestFrameSlot* m_mailbox = nullptr;
    bool m_glCapable = false;
    bool m_ready = false;
    bool m_showTotalTiming = false;
    bool m_showModuleTimings = false;
    bool m_leftActive = false;
    bool m_rightActive = false;
    QString m_extraStatusText;
    std::atomic<bool> m_repaintPending{false};
    std::atomic<bool> m_hiddenByWindow{false};   // set by a hide after a show
    int m_repaintCount = 0;
};

} // namespace orv
