// Live sessions: the forwarders to the live session and the settings a new
// hand worker starts with. GUI thread.
#include "AppController.h"

#include "HandWorker.h"
#include "LiveSession.h"
#include "SessionManager.h"
#include "ViewSolverControls.h"

namespace orv {

// The pointer is borrowed from the session manager. Ask for it again after a session has stopped
// or restarted instead of keeping it.
HandWorker* AppController::workerFor(HandId hand) const
{
    return m_sessions->worker(hand);
}

bool AppController::isHandRunning(int hand) const
{
    return m_sessions->hasWorker(handFromInt(hand));
}

void AppController::startSession()
{
    m_live->start();
}

void AppController::stopSession()
{
    m_live->stop();
}

StreamHealth AppController::streamHealth(int hand) const { return m_live->streamHealth(hand); }

bool AppController::coilRootPose(int hand, float pos[3], float quat[4]) const
{
    return m_live->coilRootPose(hand, pos, quat);
}

// The live session calls this through its hook to bring a worker to the current options. A new
// solver option must be added here as well as in its setter, or later workers would start without
// it.
void AppController::configureWorker(HandWorker* worker)
{
    // The name is empty when nobody is logged in; loginUser and logoutUser update workers that
    // already exist.
    worker->setUserName(m_currentUser);
    worker->setEnableZupt(m_state.enableZupt);
    worker->setEnablePureMag(m_state.enablePureMag);
    worker->setMagInterfOptions(m_controls->magInterfOptions());
    worker->setPinchEnabled(m_state.pinchEnabled);
    worker->setMagDisturbEnabled(m_state.magDisturbEnabled);
    worker->setShowRealCoilPosition(m_state.showRealCoilPosition);
    worker->setShowMagSourceAxes(m_state.showMagSourceAxes);
    // A static setting shared by all workers, so repeating it for each one is harmless.
    HandWorker::setTimeSyncEnabled(m_state.timeSyncEnabled);
}

} // namespace orv
