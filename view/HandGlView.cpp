/*
 * Hosts a native OpenGL window inside a widget and shows a text label instead when a 3.3 context
 * cannot be had. Settings and poses pass straight to the window, behind a null check because no
 * window is made when the probe fails. Frame data is not handed on here: a new frame just leads to
 * a repaint request, and the window pulls the data from the mailbox as it paints. Two timers, run
 * while the view is visible and the canvas ready, write the FPS and timing texts. requestRepaint
 * also takes calls from other threads; the rest belongs on the GUI thread.
 */
#include "HandGlView.h"

#include "FrameTimingStats.h"
#include "HandGlWindow.h"
#include "ViewLog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace orv {

// The label and both timers are built before the probe, because a failed probe calls showFallback,
// which uses the label and, through updateTimers, the timers.
HandGlView::HandGlView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("handGlViewHost"));
    // The id selector keeps this style off the child widgets. A QWidget subclass paints a style
    // sheet background only with WA_StyledBackground set.
    setStyleSheet(QStringLiteral("#handGlViewHost { background-color: #303030; border: none; }"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_fallbackLabel = new QLabel(QStringLiteral("本机无法创建 OpenGL 3.3 画布，窗口内无法画手。左右栏仍可连设备。"), this);
    m_fallbackLabel->setAlignment(Qt::AlignCenter);
    m_fallbackLabel->setWordWrap(true);
    m_fallbackLabel->setStyleSheet(QStringLiteral("color: #c8d0dc; font-size: 14px;"));
    layout->addWidget(m_fallbackLabel);
    m_fallbackLabel->hide();

    m_fpsTimer = new QTimer(this);
    m_fpsTimer->setInterval(1000);
    m_fpsTimer->setTimerType(Qt::PreciseTimer);
    connect(m_fpsTimer, &QTimer::timeout, this, &HandGlView::onFpsTick);
    m_timingTimer = new QTimer(this);
    m_timingTimer->setInterval(100);
    m_timingTimer->setTimerType(Qt::CoarseTimer);
    connect(m_timingTimer, &QTimer::timeout, this, &HandGlView::onTimingTick);

    m_glCapable = probeGl33();
    if (m_glCapable) {
        m_glHost = new QWidget(this);
        auto* hostLayout = new QVBoxLayout(m_glHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->setSpacing(0);
        m_window = new HandGlWindow();
        // Connected before the window can be shown: the result of the GL setup arrives later
        // through this signal, so a successful probe alone does not make the view ready.
        connect(m_window, &HandGlWindow::initialized, this, &HandGlView::onCanvasInitialized);
        // The container takes ownership of the window, so m_window is a plain observer from here
        // on.
        m_container = QWidget::createWindowContainer(m_window, m_glHost);
        m_container->setFocusPolicy(Qt::WheelFocus);
        hostLayout->addWidget(m_container, 1);
        layout->addWidget(m_glHost, 1);
    } else {
        qCWarning(lcView) << "[viz] OpenGL 3.3 canvas failed";
        showFallback();
    }
}

HandGlView::~HandGlView()
{
    // The container owns the window; it goes first so that the window frees
    // its GL objects while its context still exists.
    delete m_container;
    m_container = nullptr;
    m_window = nullptr;
}

// Asks for the same default format as HandGlWindow, so the answer holds for the real canvas. The
// probe context is local and is gone on return.
bool HandGlView::probeGl33()
{
    // No platform integration that can do OpenGL (offscreen, minimal): say so
    // instead of asking for a context.
    if (!QGuiApplication::instance())
        return false;
    QOpenGLContext probe;
    probe.setFormat(QSurfaceFormat::defaultFormat());
    if (!probe.create() || !probe.isValid())
        return false;
    const QSurfaceFormat fmt = probe.format();
    probe.doneCurrent();
    // create() can succeed with a lower version than requested, so the version actually obtained
    // decides: 3.2 fails, 3.3 and 4.1 pass.
    return fmt.majorVersion() > 3 || (fmt.majorVersion() == 3 && fmt.minorVersion() >= 3);
}

void HandGlView::showFallback()
{
    // m_glHost is null when the probe failed in the constructor, and set when the window's own GL
    // setup failed later.
    if (m_glHost)
        m_glHost->hide();
    m_fallbackLabel->show();
    m_fallbackLabel->raise();
    // readyChanged goes out on a real change only; a canvas that was never ready fails without a
    // signal. With m_ready false, updateTimers then stops both timers.
    if (m_ready) {
        m_ready = false;
        emit readyChanged(false);
    }
    updateTimers();
}

void HandGlView::onCanvasInitialized(bool ok)
{
    if (!ok) {
        qCWarning(lcView) << "[viz] OpenGL 3.3 canvas failed";
        showFallback();
        return;
    }
    qCInfo(lcView) << "[viz] OpenGL 3.3 canvas ready";
    if (!m_ready) {
        m_ready = true;
        emit readyChanged(true);
    }
    updateTimers();
}

// Call this after any change of visibility or readiness. It may be called repeatedly: a running
// FPS timer keeps its measurement.
void HandGlView::updateTimers()
{
    const bool run = isVisible() && m_window && m_ready;
    if (run && !m_fpsTimer->isActive()) {
        // A fresh start needs a fresh baseline. Otherwise the first tick would spread the paints
        // over the whole time the view was hidden and blend the result with an old average.
        m_fpsEmaValid = false;
        m_lastPaintCount = m_window->paintCount();
        m_fpsClock.restart();
        m_fpsTimer->start();
    } else if (!run) {
        m_fpsTimer->stop();
    }
    updateTimingTimer();
}

void HandGlView::updateTimingTimer()
{
    const bool run = (m_showTotalTiming || m_showModuleTimings) && isVisible() && m_window && m_ready;
    if (run && !m_timingTimer->isActive())
        m_timingTimer->start();
    else if (!run)
        m_timingTimer->stop();
    // The text is cleared only when both switches are off. A view that is merely hidden keeps its
    // last text until the timer runs again.
    if (m_window && !(m_showTotalTiming || m_showModuleTimings))
        m_window->setInfoText(QString());
}

void HandGlView::onFpsTick()
{
    if (!m_window)
        return;
    const QString suffix = m_extraStatusText.isEmpty() ? QString() : QStringLiteral(" · ") + m_extraStatusText;
    // Without live content the baseline moves along on every tick, so the first real value covers
    // just the last interval and not the idle time before it.
    if (!m_window->hasLiveContent()) {
        m_window->setStatsText(QStringLiteral("3D -- FPS · 数据 -- Hz") + suffix);
        m_fpsEmaValid = false;
        m_lastPaintCount = m_window->paintCount();
        m_fpsClock.restart();
        return;
    }
    // The rate uses the measured time and not the nominal 1000 ms, as ticks can come late: 57
    // paints in 950 ms give 60 FPS. The check below prevents a division by zero.
    const qint64 elapsedMs = m_fpsClock.restart();
    if (elapsedMs <= 0)
        return;
    const std::uint64_t paints = m_window->paintCount();
    const double fps = double(paints - m_lastPaintCount) * 1000.0 / double(elapsedMs);
    m_lastPaintCount = paints;
    // Exponential smoothing, with the first sample taken as it is. From an average of 60, a
    // reading of 40 gives 0.45 * 40 + 0.55 * 60 = 51.
    m_fpsEma = m_fpsEmaValid ? 0.45 * fps + 0.55 * m_fpsEma : fps;
    m_fpsEmaValid = true;
    // Reading the data rate also clears the window's frame counters, so it must be called once per
    // interval, with the same elapsed time as the FPS.
    const int rate = m_window->dataRateHz(elapsedMs);
    const QString rateText = rate < 1 ? QStringLiteral("--") : QString::number(rate);
    m_window->setStatsText(QStringLiteral("3D %1 FPS · 数据 %2 Hz").arg(displayedFps(m_fpsEma)).arg(rateText) + suffix);
}

// Turns the sums gathered since the last call into means and starts the next period. exchange(0)
// reads and clears in one step, so an addition from another thread cannot be lost between the two.
FrameTimingAverages HandGlView::averageTimings(FrameTimingStats& s)
{
    const std::uint64_t runtimeUs = s.runtimeUs.exchange(0), ikUs = s.ikUs.exchange(0), udpUs = s.udpUs.exchange(0),
                        totalUs = s.totalUs.exchange(0);
    const std::uint32_t batches = s.batches.exchange(0), ikRuns = s.ikRuns.exchange(0);
    FrameTimingAverages a;
    // No batch since the last tick means there is nothing to divide by; the text then becomes "--"
    // and not a false zero.
    a.valid = batches > 0;
    if (a.valid) {
        a.runtimeMs = double(runtimeUs) / 1000.0 / batches;
        a.udpMs = double(udpUs) / 1000.0 / batches;
        a.totalMs = double(totalUs) / 1000.0 / batches;
    }
    // IK has its own divisor because it need not run in each batch: 9000 us over 3 runs is 3.0 ms,
    // even if 8 batches passed.
    a.hasIk = ikRuns > 0;
    if (a.hasIk)
        a.ikMs = double(ikUs) / 1000.0 / ikRuns;
    return a;
}

QString HandGlView::formatHandTiming(bool showTotal, bool showBreakdown, const FrameTimingAverages& a)
{
    if (!a.valid)
        return QStringLiteral("--");
    // Values up to 0.05 become "0ms", since one decimal would print 0.04 as "0.0ms"; 0.06 shows as
    // "0.1ms".
    auto ms = [](double x) { return x > 0.05 ? QString::asprintf("%.1fms", x) : QStringLiteral("0ms"); };
    QStringList parts;
    if (showTotal)
        parts << QStringLiteral("总耗时") + ms(a.totalMs);
    if (showBreakdown) {
        parts << QStringLiteral("Tarnis ") + ms(a.runtimeMs);
        parts << (a.hasIk ? QStringLiteral("IK ") + ms(a.ikMs) : QStringLiteral("IK --"));
        parts << QStringLiteral("UDP ") + ms(a.udpMs);
    }
    return parts.join(QStringLiteral(" · "));
}

void HandGlView::onTimingTick()
{
    if (!m_window)
        return;
    // Both hands are drained even if only one is shown, so that an inactive hand does not pile up
    // old sums that would distort its first average later.
    const FrameTimingAverages l = averageTimings(frameTimingStats(0)), r = averageTimings(frameTimingStats(1));
    QString text;
    if (m_showTotalTiming || m_showModuleTimings) {
        const QString lt = formatHandTiming(m_showTotalTiming, m_showModuleTimings, l);
        const QString rt = formatHandTiming(m_showTotalTiming, m_showModuleTimings, r);
        // The L and R prefixes appear only when both hands are active; with neither active the
        // text stays empty and clears the display.
        if (m_leftActive && m_rightActive)
            text = QStringLiteral("L ") + lt + QStringLiteral("  R ") + rt;
        else if (m_leftActive)
            text = lt;
        else if (m_rightActive)
            text = rt;
    }
    m_window->setInfoText(text);
}

// The window reads slots 0 and 1 from this pointer while painting, so it must point to two slots
// that stay alive as long as they are in use.
void HandGlView::setMailbox(LatestFrameSlot* mailbox)
{
    m_mailbox = mailbox;
    if (m_window)
        m_window->setMailbox(mailbox);
}

// The switches act at once through updateTimingTimer; a change of the active hands shows with the
// next tick, about 100 ms later.
void HandGlView::setTimingOverlay(bool showTotal, bool showBreakdown, bool leftActive, bool rightActive)
{
    m_showTotalTiming = showTotal;
    m_showModuleTimings = showBreakdown;
    m_leftActive = leftActive;
    m_rightActive = rightActive;
    updateTimingTimer();
}

// The text is appended by the next FPS tick, so it can take about a second to appear.
void HandGlView::setExtraStatusText(const QString& text)
{
    m_extraStatusText = text;
}

// The snapshot is ignored on purpose of the pull model: the window fetches the newest frame from
// the mailbox when it paints.
void HandGlView::onHandFrame(const HandFrameSnapshot&)
{
    requestRepaint();
}

void HandGlView::applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                   const QString& rawStyle, const QString& handStyle, double stretchStrength,
                                   const QString& light, const QString& trajectoryFilter, bool showRealCoilPosition)
{
    // The sink takes trajectoryFilter after light; the window (and the
    // renderer) take it right after rawStyle.
    if (m_window)
        m_window->applyViewSettings(page, showAxes, showGrid, showTrajectory, rawStyle, trajectoryFilter, handStyle,
                                    stretchStrength, light, showRealCoilPosition);
}

// Neither this nor the window's method schedules a paint; the anchor takes effect with the next
// one.
void HandGlView::setWristAnchor(std::uint32_t, char side, bool follow, bool valid, const float* rotation)
{
    if (m_window)
        m_window->setWristAnchor(side, follow, valid, rotation);
}

void HandGlView::setShowMagSourceAxes(bool on)
{
    if (m_window)
        m_window->setShowMagSourceAxes(on);
}

void HandGlView::setWristRotationFromForearm(bool on)
{
    if (m_window)
        m_window->setWristRotationFromForearm(on);
}

void HandGlView::setForearmFilterLevel(const QString& level)
{
    if (m_window)
        m_window->setForearmFilterLevel(level);
}

void HandGlView::setBodyFilterLevel(const QString& level)
{
    if (m_window)
        m_window->setBodyFilterLevel(level);
}

void HandGlView::setCapsuleThickness(int finger, float scale)
{
    if (m_window)
        m_window->setCapsuleThickness(finger, scale);
    requestRepaint();
}

void HandGlView::setTrackerPose(char side, bool spatialLocate, bool valid, const float* wristPos, const float* rotation,
                                const float* trackerPos, const float* previewWristPos, bool showMarkers)
{
    if (m_window)
        m_window->setTrackerPose(side, spatialLocate, valid, wristPos, rotation, trackerPos, previewWristPos,
                                 showMarkers);
}

void HandGlView::setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                              const QStringList& names, const QVector<QQuaternion>& rotations)
{
    if (m_window)
        m_window->setBodyFrame(valid, positions, parents, names, rotations);
}

void HandGlView::resetHands()
{
    if (m_window)
        m_window->resetHands();
}

// Does nothing: the timers and the repaint gate follow showEvent and hideEvent.
void HandGlView::setViewActive(bool) {}

void HandGlView::requestRepaint()
{
    // Hidden, nothing is drawn: no wake-up of the GUI thread per frame. Showing
    // the view paints it anyway.
    if (m_hiddenByWindow.load(std::memory_order_relaxed))
        return;
    // While the render loop runs, each buffer swap already schedules the next paint, which picks
    // up new frames by itself.
    if (m_window && m_window->isRenderLoopActive())
        return;
    // Merges bursts: the caller that finds the flag false goes on, the others return. Three frames
    // arriving before the GUI thread gets its turn post one event.
    if (m_repaintPending.exchange(true))
        return;
    if (QThread::currentThread() == thread()) {
        m_repaintPending.store(false);
        doRepaint();
        return;
    }
    // The flag is cleared before the repaint, so a request that comes in during it posts a new
    // event and is not lost. With this as context object, Qt drops the call if the view is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        m_repaintPending.store(false);
        doRepaint();
    }, Qt::QueuedConnection);
}

void HandGlView::doRepaint()
{
    ++m_repaintCount;
    // The fallback text does not change with the frames.
    if (m_window)
        m_window->requestRepaint();
    else if (!m_fallbackLabel->isVisible())
        update();
}

void HandGlView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Atomic because requestRepaint may read it on another thread. Relaxed order is enough, as the
    // flag does not publish other data.
    m_hiddenByWindow.store(false, std::memory_order_relaxed);
    updateTimers();
    emit embedVisibleChanged(true);
}

void HandGlView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_hiddenByWindow.store(true, std::memory_order_relaxed);
    updateTimers();
    emit embedVisibleChanged(false);
}

} // namespace orv
