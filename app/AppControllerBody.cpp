// Trackers and body tracking: the thin tracker forwarders, the body tracking
// step's forwarders and what the body display mode changes in the state
// record. GUI thread.
#include "AppController.h"

#include "BodyIkService.h"
#include "BodyTrackingStep.h"
#include "FrameHub.h"
#include "HandVizSink.h"
#include "OutputCoordinator.h"
#include "TrackerPoseService.h"
#include "TrackerStatus.h"
#include "UdpSendCounts.h"
#include "UdpDatagrams.h"


#include <cstring>

namespace orv {

void AppController::setTrackerSource(TrackerSource source)
{
    m_trackers->setSource(source);
}

void AppController::setSpatialLocateEnabled(bool on)
{
    m_trackers->setSpatialLocate(on);
}

void AppController::assignTrackerToHand(int hand, const QString& serial)
{
    m_trackers->assignTrackerToHand(hand, serial);
}

QString AppController::trackerForHand(int hand) const
{
    return m_trackers->trackerSerialForHand(hand);
}

bool AppController::setTrackerOrigin(const QString& serial)
{
    return m_trackers->setTrackerOrigin(serial);
}

void AppController::resetTrackerOrigin()
{
    m_trackers->refresh();
}

// Needs both conditions: an initialised OpenVR runtime still gives false while another source is
// selected.
bool AppController::isOpenVrReady() const
{
    return m_trackers->source() == TrackerSource::Vive && m_trackers->isOpenVrInitialized();
}

// Collects the values in one call, so the caller works on its own record and needs no access to
// the service.
TrackerStatus AppController::trackerStatus(int freshMs) const
{
    const TrackerPoseService& t = *m_trackers;
    TrackerStatus s;
    s.source = t.source();
    s.spatialLocate = t.spatialLocate();
    s.showMarkers = t.showTrackerMarkers();
    s.trackers = t.trackers();
    s.picoListening = t.isPicoListening();
    s.picoHasData = t.hasPicoData();
    s.picoConnecting = t.isPicoConnecting();
    // A limit of zero or less switches the freshness check off: trackerStatus(0) reports picoFresh
    // as false even if data has just arrived.
    s.picoFresh = freshMs > 0 && t.isPicoDataFresh(freshMs);
    s.picoPort = t.picoPort();
    s.picoPackets = t.picoPacketCount();
    const OpenVrTrackerSource& vr = t.openVrSource();
    s.openVrLibraryPath = vr.libraryPath();
    s.openVrOriginSet = vr.isOriginSet();
    s.openVrError = vr.lastError();
    return s;
}

UdpSendCounts AppController::udpSendCounts() const
{
    // The counters are fetched once, so the four numbers come from the same call. They are
    // assigned by position and must follow the field order of UdpSendCounts.
    const OutputCoordinator::Counters c = m_output->counters();
    return UdpSendCounts{c.sentDatagrams, c.failedDatagrams, c.submittedFrames, c.ringDrops};
}

QList<BodyJointRow> AppController::bodyJointTable() const { return m_bodyIk->jointTable(); }

void AppController::setEditedWristOffsetMm(int hand, double x, double y, double z)
{
    m_trackers->setEditedWristOffsetMm(hand, x, y, z);
}

// Copies the three values, in millimetres, so the caller keeps no pointer into the service. The
// array must have room for three doubles.
void AppController::editedWristOffsetMm(int hand, double out[3]) const
{
    const double* v = m_trackers->editedWristOffsetMm(hand);
    for (int i = 0; i < 3; ++i)
        out[i] = v[i];
}

void AppController::commitWristOffsets()
{
    m_trackers->commitWristOffsets();
}

void AppController::setShowTrackerMarkers(bool on)
{
    m_trackers->setShowTrackerMarkers(on);
}

void AppController::setHalfBodyMode(bool on)
{
    m_bodyIk->setHalfBody(on);
}

bool AppController::startPicoTracker(int port, QString* error)
{
    return m_trackers->startPico(port, error);
}

void AppController::stopPicoTracker()
{
    m_trackers->stopPico();
    m_bodyIk->reset();
}

void AppController::pushTrackerPoses()
{
    m_body->pushTrackerPoses();
}

void AppController::updateBodyIk()
{
    m_body->update();
}

// Sends the sink an invalid, empty body frame so that the last body pose does not stay on screen.
// Without a sink there is nothing to clear.
void AppController::clearBodyFrame()
{
    if (HandVizSink* sink = m_hub->sink())
        sink->setBodyFrame(false, {}, {}, {}, {});
}

// Entering remembers the current page and shows "body"; leaving puts the remembered page back. In
// both directions m_state is complete before the view configuration and the signals go out.
void AppController::onBodyModeChanged(bool on)
{
    if (on) {
        // Has to be saved before the next line overwrites it. This relies on enter and leave
        // alternating, since a second enter would remember "body" itself.
        m_pageBeforeBody = m_state.page;
        m_state.page = QStringLiteral("body");
        pushViewConfig();
        emitState();
        emit bodyIkModeChanged(true);
        log(QStringLiteral("PICO 空间定位：点线人=人体点线，模型人=机器人"));
        return;
    }
    // Only the MocapN4 stream is tied to the body display; any other mode is left as it is.
    if (m_outputSettings.udpMode == int(UdpStreamMode::MocapN4)) {
        // The stored mode stays; full body returns with the next start.
        m_outputSettings.udpMode = int(UdpStreamMode::VkrtV2);
        // Only the stream mode is passed on. Going through applyOutputSettings would also set the
        // target and the recording again.
        m_output->setStreamMode(int(UdpStreamMode::VkrtV2));
    }
    // An empty name means no page was remembered, so the current one stays. Clearing it makes each
    // remembered page count once.
    if (!m_pageBeforeBody.isEmpty()) {
        m_state.page = m_pageBeforeBody;
        m_pageBeforeBody.clear();
    }
    clearBodyFrame();
    pushViewConfig();
    emitState();
    emit bodyIkModeChanged(false);
    log(QStringLiteral("已退出全身显示，恢复原手部显示"));
}

} // namespace orv
