#include "HandGlView.h"

#include "ViewLog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>
#include <QVBoxLayout>

namespace orv {

HandGlView::HandGlView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("handGlViewHost"));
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

    m_glCapable = probeGl33();
    if (m_glCapable) {
        // The canvas area; the GL window goes in here once it exists.
        m_glHost = new QWidget(this);
        auto* hostLayout = new QVBoxLayout(m_glHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->setSpacing(0);
        layout->addWidget(m_glHost, 1);
    } else {
        qCWarning(lcView) << "[viz] OpenGL 3.3 canvas failed";
        showFallback();
    }
}

HandGlView::~HandGlView() = default;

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
    return fmt.majorVersion() > 3 || (fmt.majorVersion() == 3 && fmt.minorVersion() >= 3);
}

void HandGlView::showFallback()
{
    if (m_glHost)
        m_glHost->hide();
    m_fallbackLabel->show();
    m_fallbackLabel->raise();
    if (m_ready) {
        m_ready = false;
        emit readyChanged(false);
    }
}

void HandGlView::setMailbox(LatestFrameSlot* mailbox)
{
    m_mailbox = mailbox;
}

void HandGlView::setTimingOverlay(bool showTotal, bool showBreakdown, bool leftActive, bool rightActive)
{
    m_showTotalTiming = showTotal;
    m_showModuleTimings = showBreakdown;
    m_leftActive = leftActive;
    m_rightActive = rightActive;
}

void HandGlView::setExtraStatusText(const QString& text)
{
    m_extraStatusText = text;
}

void HandGlView::onHandFrame(const HandFrameSnapshot&)
{
    requestRepaint();
}

void HandGlView::applyViewSettings(const QString&, bool, bool, bool, const QString&, const QString&, double,
                                   const QString&, const QString&, bool)
{
    requestRepaint();
}

void HandGlView::setWristAnchor(std::uint32_t, char, bool, bool, const float*) {}
void HandGlView::setShowMagSourceAxes(bool) {}
void HandGlView::setWristRotationFromForearm(bool) {}
void HandGlView::setForearmFilterLevel(const QString&) {}
void HandGlView::setBodyFilterLevel(const QString&) {}

void HandGlView::setCapsuleThickness(int, float)
{
    requestRepaint();
}

void HandGlView::setTrackerPose(char, bool, bool, const float*, const float*, const float*, const float*, bool) {}

void HandGlView::setBodyFrame(bool, const QVector<QVector3D>&, const QVector<int>&, const QStringList&,
                              const QVector<QQuaternion>&)
{
}

void HandGlView::resetHands() {}

void HandGlView::setViewActive(bool) {}

void HandGlView::requestRepaint()
{
    if (m_repaintPending.exchange(true))
        return;
    if (QThread::currentThread() == thread()) {
        m_repaintPending.store(false);
        doRepaint();
        return;
    }
    QMetaObject::invokeMethod(this, [this] {
        m_repaintPending.store(false);
        doRepaint();
    }, Qt::QueuedConnection);
}

void HandGlView::doRepaint()
{
    ++m_repaintCount;
    update();
}

void HandGlView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit embedVisibleChanged(true);
}

void HandGlView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit embedVisibleChanged(false);
}

} // namespace orv
