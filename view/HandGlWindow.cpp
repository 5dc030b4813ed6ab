/*
 * Paints the hand scene and its overlay in a QOpenGLWindow. Each paint pulls new frames from the
 * mailbox, feeds them to the renderer, renders, and draws the overlay on top. With live content or
 * during a mouse drag a render loop runs, in which every buffer swap schedules the next paint;
 * otherwise a paint comes only on exposure or when something changes. Setters therefore store
 * their state and call repaintWhenIdle or updateRenderLoop where needed. Nothing is drawn until
 * initializeGL has succeeded and set m_glReady.
 */
#include "HandGlWindow.h"

#include "Angles.h"
#include "LatestFrameSlot.h"
#include "ViewLog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QWheelEvent>

#include <cmath>

namespace orv {

HandGlWindow::HandGlWindow(QWindow* parent) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate, parent)
{
    // The format must be set before the native window and its context are created; a later change
    // would have no effect on them.
    setFormat(QSurfaceFormat::defaultFormat());
}

HandGlWindow::~HandGlWindow()
{
    // The context goes with the base class; free our objects while it exists.
    if (context() && context()->isValid()) {
        makeCurrent();
        releaseGlResources();
        doneCurrent();
    }
}

void HandGlWindow::initializeGL()
{
    QOpenGLContext* ctx = context();
    const QSurfaceFormat fmt = ctx ? ctx->format() : QSurfaceFormat();
    // The real context is checked again, since it can differ from the one the host probed. On
    // failure m_glReady stays false, which keeps paintGL and the render loop idle, and the signal
    // lets the host show its label.
    if (!ctx || !ctx->isValid() || fmt.majorVersion() < 3 || (fmt.majorVersion() == 3 && fmt.minorVersion() < 3)
        || !m_renderer.initializeGl()) {
        m_glReady = false;
        emit initialized(false);
        return;
    }
    m_overlay.init();
    // A direct connection, so that the release runs inside the signal, while the context still
    // exists.
    connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, &HandGlWindow::releaseGlResources, Qt::DirectConnection);
    m_glReady = true;
    m_overlay.markDirty();
    updateRenderLoop();
    // Without live content the loop does not start, so one paint is requested to show the
    // placeholder.
    if (!isRenderLoopActive() && isExposed())
        update();
    if (QScreen* s = screen())
        qCInfo(lcView, "[viz] canvas screen=%s refresh=%.1f Hz (vsync target)", s->name().toLocal8Bit().constData(),
               s->refreshRate());
    emit initialized(true);
}

void HandGlWindow::releaseGlResources()
{
    m_overlay.release();
    m_renderer.releaseGl();
}

void HandGlWindow::resizeGL(int, int)
{
    m_overlay.markDirty();
    repaintWhenIdle();
}

// Fetches at most one frame per hand and paint. The last sequence number goes into read, and a
// false return leaves that hand's current frame as it was.
void HandGlWindow::takeFrames()
{
    if (!m_mailbox)
        return;
    for (int side = 0; side < 2; ++side) {
        HandFrameSnapshot scratch;
        std::int64_t seq = 0;
        if (!m_mailbox[side].read(scratch, &seq, m_lastSeq[side]))
            continue;
        m_frames[side] = scratch;
        m_lastSeq[side] = seq;
        m_renderer.ingestFrame(m_frames[side]);
        const std::int32_t idx = scratch.frameIndex;
        // Counts by frame index, so frames overwritten between two paints still count: 100
        // followed by 104 adds 4. The first frame only sets the baseline, and an index that jumps
        // back, as after a restart of the source, adds nothing.
        if (m_frameIndexValid[side] && idx >= m_prevFrameIndex[side])
            m_framesAdvanced[side] += idx - m_prevFrameIndex[side];
        m_prevFrameIndex[side] = idx;
        m_frameIndexValid[side] = true;
    }
}

void HandGlWindow::paintGL()
{
    // The host derives its FPS from the growth of this counter, so it must not be reset here.
    ++m_paintCount;
    if (!m_glReady)
        return;
    // Frames come first, because they can decide whether there is live content and thus whether
    // the placeholder shows.
    takeFrames();
    const bool placeholder = !hasLiveContent();
    if (placeholder != m_overlay.placeholderShown() || placeholder != m_overlayState.placeholder) {
        m_overlayState.placeholder = placeholder;
        m_overlay.markDirty();
    }
    // The renderer works in device pixels, the overlay in logical ones plus the ratio: a width of
    // 801 at 1.25 gives 1001. The minimum of 1 keeps a collapsed window from passing a zero size.
    const qreal dpr = devicePixelRatio();
    const int pw = std::max(1, int(std::lround(width() * dpr))), ph = std::max(1, int(std::lround(height() * dpr)));
    m_renderer.render(pw, ph, m_frames[0], m_frames[1]);
    // Asked after rendering, so a problem found during this pass appears in the same paint. The
    // comparison avoids redrawing the overlay for an unchanged text.
    const QString problems = m_renderer.modelProblems();
    if (problems != m_lastProblems) {
        m_lastProblems = problems;
        m_overlayState.problemText = problems;
        m_overlay.markDirty();
    }
    m_overlay.draw(m_overlayState, width(), height(), dpr);
    // Live content may have started or ended with this paint, so the loop is re-evaluated last.
    updateRenderLoop();
}

// Starts or stops the loop only on a change of state, so it can be called after any event that may
// matter. A drag counts as a reason too, which keeps the camera moving smoothly without data.
void HandGlWindow::updateRenderLoop()
{
    const bool wanted = m_glReady && isExposed() && (hasLiveContent() || m_dragMode != 0);
    if (wanted && !isRenderLoopActive()) {
        connect(this, &QOpenGLWindow::frameSwapped, this, qOverload<>(&QPaintDeviceWindow::update), Qt::UniqueConnection);
        m_renderLoopActive.store(true, std::memory_order_release);
        // The first paint has to be requested by hand: without a paint there is no swap, and
        // without a swap no frameSwapped to continue the chain.
        update();
    } else if (!wanted && isRenderLoopActive()) {
        stopRenderLoop();
    }
}

void HandGlWindow::stopRenderLoop()
{
    if (!isRenderLoopActive())
        return;
    disconnect(this, &QOpenGLWindow::frameSwapped, this, nullptr);
    // Once this is false, repaintWhenIdle and the host's requestRepaint schedule paints again.
    m_renderLoopActive.store(false, std::memory_order_release);
}

void HandGlWindow::repaintWhenIdle()
{
    if (!isRenderLoopActive() && m_glReady && isExposed())
        update();
}

void HandGlWindow::requestRepaint()
{
    repaintWhenIdle();
}

void HandGlWindow::resetHands()
{
    m_frames[0] = HandFrameSnapshot();
    m_frames[1] = HandFrameSnapshot();
    m_frames[0].hand = 0;
    for (int s = 0; s < 2; ++s) {
        m_lastSeq[s] = 0;
        m_prevFrameIndex[s] = 0;
        // Marks the baseline as unknown, so the next frame's index is not counted as an advance
        // from 0.
        m_frameIndexValid[s] = false;
        m_framesAdvanced[s] = 0;
    }
    m_renderer.resetHands();
    m_overlay.markDirty();
    repaintWhenIdle();
    updateRenderLoop();
}

// Averages over the hands that delivered frames: 60 and 58 frames in 1000 ms give 59 Hz, and 60
// from one hand alone give 60, not 30. The counters are cleared on each call, even when it returns
// 0, so a second caller would take frames away from the first.
int HandGlWindow::dataRateHz(std::int64_t elapsedMs)
{
    const std::int32_t L = m_framesAdvanced[0], R = m_framesAdvanced[1];
    m_framesAdvanced[0] = m_framesAdvanced[1] = 0;
    const int n = (L > 0 ? 1 : 0) + (R > 0 ? 1 : 0);
    if (n == 0 || elapsedMs <= 0)
        return 0;
    const double rate = double(std::max(L, 0) + std::max(R, 0)) * 1000.0 / double(elapsedMs) / n;
    return int(std::lround(rate));
}

void HandGlWindow::setWristAnchor(char side, bool follow, bool valid, const float rotation[4])
{
    m_renderer.setWristAnchor(side, follow, valid, rotation);
}

void HandGlWindow::setShowMagSourceAxes(bool on)
{
    m_renderer.setShowMagSourceAxes(on);
    repaintWhenIdle();
}

void HandGlWindow::setCapsuleThickness(int finger, float scale)
{
    m_renderer.setCapsuleThickness(finger, scale);
    repaintWhenIdle();
}

void HandGlWindow::setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3],
                                  const float rotation[4], const float trackerPos[3], const float previewWristPos[3],
                                  bool showMarkers)
{
    m_renderer.setTrackerPose(side, spatialLocate, valid, wristPos, rotation, trackerPos, previewWristPos, showMarkers);
}

void HandGlWindow::setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                                const QStringList& names, const QVector<QQuaternion>& rotations)
{
    m_renderer.setBodyFrame(valid, positions, parents, names, rotations);
    // Body poses do not come through the mailbox, so the loop has to be checked here, in case they
    // change whether there is live content.
    updateRenderLoop();
}

void HandGlWindow::applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                     const QString& rawStyle, const QString& trajectoryFilter,
                                     const QString& handStyle, double stretchStrength, const QString& light,
                                     bool showRealCoilPosition)
{
    m_renderer.applyViewSettings(page, showAxes, showGrid, showTrajectory, rawStyle, trajectoryFilter, handStyle,
                                 stretchStrength, light, showRealCoilPosition);
    // The overlay keeps its own copy of what it needs from the settings; both comparisons are
    // exact and case-sensitive.
    m_overlayState.isRawPage = page == QLatin1String("raw");
    m_overlayState.rawStyleIsSensor = rawStyle == QLatin1String("sensor");
    m_overlayState.showAxesLegend = showAxes;
    m_overlay.markDirty();
    repaintWhenIdle();
}

void HandGlWindow::setStatsText(const QString& text)
{
    // The host sends this text on every tick; an equal one must not cost an overlay redraw and a
    // paint.
    if (text == m_overlayState.statsText)
        return;
    m_overlayState.statsText = text;
    m_overlay.markDirty();
    repaintWhenIdle();
}

void HandGlWindow::setInfoText(const QString& text)
{
    if (text == m_overlayState.infoText)
        return;
    m_overlayState.infoText = text;
    // This text can change ten times a second, so it has its own dirty mark, apart from the one
    // for the rest of the overlay.
    m_overlay.markInfoDirty();
    repaintWhenIdle();
}

bool HandGlWindow::event(QEvent* e)
{
    if (e->type() == QEvent::Hide)
        stopRenderLoop();
    // The right button pans, so the context menu event is consumed here and does not reach the
    // base class.
    if (e->type() == QEvent::ContextMenu) {
        e->accept();
        return true;
    }
    return QOpenGLWindow::event(e);
}

void HandGlWindow::exposeEvent(QExposeEvent* e)
{
    QOpenGLWindow::exposeEvent(e);
    if (!isExposed()) {
        stopRenderLoop();
        return;
    }
    updateRenderLoop();
    // Unlike repaintWhenIdle this does not ask for m_glReady, because GL may not be initialised
    // yet when the window is first exposed.
    if (!isRenderLoopActive())
        update();
}

void HandGlWindow::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    // The reset button is tested before the drag, so a press on it never moves the camera. The
    // reset itself happens on release.
    if (e->button() == Qt::LeftButton && ViewOverlay::resetButtonRect(width()).contains(pos)) {
        m_overlayState.resetPressed = true;
        m_overlay.markDirty();
        repaintWhenIdle();
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
        // 1 turns the camera, 2 pans it. Pressing the other button during a drag replaces the
        // mode.
        m_dragMode = e->button() == Qt::LeftButton ? 1 : 2;
        m_lastMouse = pos;
        updateRenderLoop();
        e->accept();
        return;
    }
    QOpenGLWindow::mousePressEvent(e);
}

void HandGlWindow::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton && m_overlayState.resetPressed) {
        m_overlayState.resetPressed = false;
        m_overlay.markDirty();
        repaintWhenIdle();
        // Releasing outside the button cancels the reset. The local zoom and angles are reset
        // together with the renderer, since the next drag or wheel step sends all three and would
        // bring the old view back. The paint requested above runs later and sees the new camera.
        if (ViewOverlay::resetButtonRect(width()).contains(pos)) {
            m_zoom = 1.f;
            m_yaw = m_pitch = 0.f;
            m_renderer.resetCamera();
        }
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
        m_dragMode = 0;
        updateRenderLoop();
    }
    QOpenGLWindow::mouseReleaseEvent(e);
}

void HandGlWindow::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const bool hovered = ViewOverlay::resetButtonRect(width()).contains(pos);
    if (hovered != m_overlayState.resetHovered) {
        m_overlayState.resetHovered = hovered;
        m_overlay.markDirty();
        repaintWhenIdle();
    }
    setCursor(hovered && m_dragMode == 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_overlayState.resetPressed) {
        e->accept();
        return;
    }
    if (m_dragMode == 0) {
        QOpenGLWindow::mouseMoveEvent(e);
        return;
    }
    const QPoint d = pos - m_lastMouse;
    m_lastMouse = pos;
    if (m_dragMode == 2) {
        m_renderer.panByPixels(float(d.x()), float(d.y()), std::max(1, width()), std::max(1, height()));
    } else {
        // A drag over the full window height is one full turn: at 800 pixels, 100 pixels are 45
        // degrees. Width is left out so that both axes turn equally fast. Pitch stops at 1.4 rad,
        // about 80 degrees, short of looking straight up or down.
        const float k = 2.f * math::kPiF / float(std::max(1, height()));
        m_yaw -= float(d.x()) * k;
        m_pitch = std::clamp(m_pitch + float(d.y()) * k, -1.4f, 1.4f);
        m_renderer.setCamera(m_yaw, m_pitch, m_zoom);
    }
    e->accept();
}

void HandGlWindow::wheelEvent(QWheelEvent* e)
{
    // One wheel notch is 120 units and multiplies the zoom by 0.95; finer devices get a matching
    // fraction, so 60 units give about 0.975. Scrolling back divides by the same factor. The
    // limits are 0.2 and 5.
    m_zoom = std::clamp(m_zoom * std::pow(0.95f, float(e->angleDelta().y()) / 120.f), 0.2f, 5.f);
    m_renderer.setCamera(m_yaw, m_pitch, m_zoom);
    if (!isRenderLoopActive())
        update();
    e->accept();
}

} // namespace orv
