/*
 * Each refresh updates the battery display first, then turns the controller's running totals into
 * differences for the Pico and UDP lines. The totals seen last are kept in the m_prev fields, so a
 * difference reads as a rate per second only while refreshStatus runs once a second. The
 * low-battery card and the application event filter go together: the filter goes in just before
 * the card is shown and comes out when the card is hidden or this object is destroyed.
 */
#include "WindowStatusRefresh.h"

#include "AppController.h"
#include "HandGlView.h"
#include "LowBatteryOverlay.h"
#include "OutputStatusLine.h"
#include "SettingsDialog.h"
#include "TrackerStatus.h"
#include "UdpSendCounts.h"
#include "WirelessBatteryBar.h"

#include <QCoreApplication>

namespace orv {

WindowStatusRefresh::WindowStatusRefresh(AppController* controller, const Widgets& widgets)
    : m_controller(controller), m_w(widgets)
{
}

WindowStatusRefresh::~WindowStatusRefresh()
{
    // The application object may already be gone at shutdown, and then there is nothing to remove
    // the filter from.
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_w.filterOwner);
}

void WindowStatusRefresh::refreshStatus()
{
    updateBatteryDisplay();
    if (!m_controller)
        return;
    refreshPicoRate();
    refreshUdpStatus();
}

void WindowStatusRefresh::refreshPicoRate()
{
    if (!m_w.view)
        return;
    const TrackerStatus t = m_controller->trackerStatus();
    const std::int64_t packets = t.picoPackets;
    QString text;
    // If any condition fails, the text stays empty and the call below clears the view's line.
    if (t.picoConnected() && t.spatialLocate && t.source == TrackerSource::Pico) {
        const std::int64_t n = packets - m_prevPico;
        text = n == 0 ? QStringLiteral("Pico 等待") : QStringLiteral("Pico %1 Hz").arg(n);
    }
    // Moves on even while no rate is shown, so the first rate after a pause does not include the
    // packets counted during it. Totals of 1000 and then 1090 show 90 Hz.
    m_prevPico = packets;
    m_w.view->setExtraStatusText(text);
}

void WindowStatusRefresh::resetSentCount()
{
    if (m_controller)
        m_prevSent = static_cast<std::int64_t>(m_controller->udpSendCounts().sent);
}

void WindowStatusRefresh::refreshUdpStatus()
{
    if (!m_w.settings)
        return;
    const OutputSettings s = m_controller->outputSettings();
    if (!s.udpEnabled)
        return;
    const UdpSendCounts c = m_controller->udpSendCounts();
    OutputStatusInput in;
    in.udpMode = s.udpMode;
    in.targetIp = s.targetIp;
    in.targetPort = s.targetPort;
    // Growth since the last pass: a total of 620 after 500 gives 120. The cast comes before the
    // subtraction to keep the arithmetic signed.
    in.sent = static_cast<std::int64_t>(c.sent) - m_prevSent;
    in.failed = static_cast<std::int64_t>(c.failed) - m_prevFailed;
    in.frames = static_cast<std::int64_t>(c.frames) - m_prevFrames;
    in.drops = static_cast<std::int64_t>(c.ringDrops) - m_prevDrops;
    // The baselines move only after all four differences are taken, and from the same snapshot c,
    // so nothing counted in between is lost.
    m_prevSent = static_cast<std::int64_t>(c.sent);
    m_prevFailed = static_cast<std::int64_t>(c.failed);
    m_prevFrames = static_cast<std::int64_t>(c.frames);
    m_prevDrops = static_cast<std::int64_t>(c.ringDrops);
    in.playbackActive = m_controller->isPlaybackActive();
    in.leftLacksForearm = m_controller->lacksForearmData(0);
    in.rightLacksForearm = m_controller->lacksForearmData(1);
    const OutputStatus status = outputStatusLine(in);
    m_w.settings->setStatus(status.text, status.level);
}

void WindowStatusRefresh::updateBatteryDisplay()
{
    if (!m_w.batteryBar || !m_controller)
        return;
    // Runs before the overlay checks, so the bar keeps its readings even when there is no overlay
    // or view.
    const BatteryWarning::Display d = m_battery.update(m_controller->isHandRunning(0), m_controller->isHandRunning(1));
    // Nothing in this class hides the bar again once it has been shown.
    if (d.barVisible && m_w.batteryBar->isHidden())
        m_w.batteryBar->show();
    m_w.batteryBar->setState(d.leftValid, d.left, d.rightValid, d.right);
    if (!m_w.overlay || !m_w.view)
        return;
    if (!d.overlayVisible) {
        hideLowBatteryOverlay();
        return;
    }
    m_w.overlay->setState(d.lowState, d.overlayPercent);
    if (!m_w.overlay->isVisible()) {
        // The flag pairs one install with one removal. It matters because isVisible() is also
        // false while a parent is hidden, so this branch can run again with the filter still in
        // place.
        if (!m_filterInstalled && m_w.filterOwner) {
            QCoreApplication::instance()->installEventFilter(m_w.filterOwner);
            m_filterInstalled = true;
        }
        m_w.overlay->show();
    }
    m_w.overlay->raise();
    // Must follow show(), because placeOverlay ignores a card that is not visible.
    placeOverlay();
}

void WindowStatusRefresh::placeOverlay()
{
    if (m_w.overlay && m_w.view && m_w.overlay->isVisible())
        positionOverWidget(m_w.overlay, m_w.view);
}

void WindowStatusRefresh::dismissLowBatteryOverlay()
{
    // Hiding alone would last only until the next updateBatteryDisplay that still reports the
    // overlay as visible.
    m_battery.dismiss();
    hideLowBatteryOverlay();
}

void WindowStatusRefresh::hideLowBatteryOverlay()
{
    // Kept apart from the visibility check, so the filter also comes out when the card is already
    // off screen with its parent.
    if (m_filterInstalled) {
        QCoreApplication::instance()->removeEventFilter(m_w.filterOwner);
        m_filterInstalled = false;
    }
    if (m_w.overlay && m_w.overlay->isVisible())
        m_w.overlay->hide();
}

} // namespace orv
