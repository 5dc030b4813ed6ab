// Frames reaching the GUI thread: the status publication the frame hub asks
// for, and the forearm reader.
#include "AppController.h"

#include "BodyTrackingStep.h"
#include "FrameHub.h"
#include "LatestFrameSlot.h"
#include "OutputCoordinator.h"
#include "SessionManager.h"

namespace orv {

void AppController::onWorkerFrame(const HandFrameSnapshot& snap, std::int64_t token)
{
    m_hub->onWorkerFrame(snap, token);
}

void AppController::publishStatus(const HandFrameSnapshot& snap)
{
    const bool first = !m_state.framesSeen;
    m_state.framesSeen = true;
    // Only a running session shows "运行中"; a frame that slipped in from a
    // failed or stopped one must not revive it.
    if (m_state.running && m_state.statusText != QStringLiteral("运行中")) {
        m_state.statusText = QStringLiteral("运行中");
        emitState();
    } else if (first) {
        emitState();
    }

    if (m_body->noteHandFrame(snap))
        emit bodyIkForearmHintChanged();

    if (m_hub->takeEmitTurn(snap.hand))
        emit statusFrame(snap);

    if (m_output->isRecording() && m_hub->takeRecordSyncTurn())
        syncRecordState();
}

bool AppController::isForearmMissing(int hand) const
{
    if (!m_sessions->hasWorker(handFromInt(hand)))
        return false;
    HandFrameSnapshot snap;
    if (!LatestFrameSlot::ofHand(m_hub->frameSlots(), hand).read(snap))
        return false;
    return snap.ikValid && !snap.forearmValid;
}

} // namespace orv
