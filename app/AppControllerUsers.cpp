// Login, logout and user removal wired to the accounts, the sessions and the
// bone-length and heading-trim editor; the editor's forwarders and the
// calibration start hooks. GUI thread.
#include "AppController.h"

#include "BoneTrimEditor.h"
#include "CalibSessionController.h"
#include "HandWorker.h"
#include "SessionManager.h"
#include "UserAccounts.h"
#include "WorkerCommands.h"

namespace orv {

bool AppController::loginUser(const QString& name, QString* error)
{
    if (!UserAccounts::prepareLogin(name, error))
        return false;
    // A pending trim save belongs to the user who made it.
    m_boneTrim->flushHeadingSaves();
    m_currentUser = name;
    UserAccounts::completeLogin(name);
    forEachWorker(*m_sessions, [&name](HandWorker* worker) { worker->setUserName(name); });
    loadBoneBaselines();
    emitState();
    return true;
}

void AppController::logoutUser()
{
    if (m_state.running)
        stopSession();
    if (m_state.calibrating)
        m_calibration->cancel();
    // Written while the user is still known, not dropped with the login.
    m_boneTrim->flushHeadingSaves();
    m_currentUser.clear();
    forEachWorker(*m_sessions, [](HandWorker* worker) { worker->setUserName(QString()); });
    loadBoneBaselines();
    emitState();
}

bool AppController::deleteUser(const QString& name, QString* error)
{
    const bool busy = m_state.running || m_state.calibrating || m_state.playbackOpen;
    return UserAccounts::remove(name, !m_currentUser.isEmpty(), busy, error);
}

QString AppController::lastUserName() const
{
    return UserAccounts::lastUserName();
}

void AppController::loadBoneBaselines()
{
    m_boneTrim->setUser(m_currentUser);
    m_boneTrim->loadBaselines();
}

bool AppController::baselineBoneLengths(int hand, BoneLengths* out) const
{
    return m_boneTrim->baselineBoneLengths(hand, out);
}

BoneLengths AppController::editedBoneLengths(int hand) const
{
    return m_boneTrim->editedBoneLengths(hand);
}

void AppController::setEditedBoneLengths(int hand, const BoneLengths& lengths)
{
    m_boneTrim->setEditedBoneLengths(hand, lengths);
}

bool AppController::applyBoneLengths(int hand, QString* error)
{
    return m_boneTrim->applyBoneLengths(hand, error);
}

bool AppController::restoreDefaultCalibration(int hand, QString* error)
{
    return m_boneTrim->restoreDefaultCalibration(hand, error);
}

double AppController::headingTrimDeg(int hand) const
{
    return m_boneTrim->headingTrimDeg(hand);
}

void AppController::setHeadingTrimDeg(int hand, double deg)
{
    m_boneTrim->setHeadingTrimDeg(hand, deg);
}

bool AppController::saveHeadingTrim(int hand, QString* error)
{
    return m_boneTrim->saveHeadingTrim(hand, error);
}

bool AppController::startBasicCalibration(int hand, QString* error)
{
    // The calibration reads and rewrites the profile: the trim goes in first.
    m_boneTrim->flushHeadingSave(hand);
    return m_calibration->startBasicCalibration(hand, m_currentUser, error);
}

void AppController::setCalibTickIntervalMs(int ms) { m_calibration->setTickIntervalMs(ms); }

bool AppController::startPinchCalibration(int hand, QString* error)
{
    m_boneTrim->cancelHeadingSave(hand);
    m_boneTrim->saveHeadingTrim(hand);
    return m_calibration->startPinchCalibration(hand, m_currentUser, error);
}

void AppController::cancelCalibration()
{
    m_calibration->cancel();
}

} // namespace orv
