#include "CalibSessionController.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "UserStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace orv {

namespace {

const char* const kBasicTakeNames[4] = {"open_static", "fist_static", "repeated_fist", "thumb_motion"};

} // namespace

CalibSessionController::CalibSessionController(QObject* parent) : QObject(parent) {}

CalibSessionController::~CalibSessionController()
{
    cancel();
}

bool CalibSessionController::commonChecks(HandId hand, const QString& userName, QString* error) const
{
    if (m_active) {
        setError(error, QStringLiteral("标定进行中，请等待完成或先取消"));
        return false;
    }
    if (userName.isEmpty()) {
        setError(error, QStringLiteral("请先登录用户"));
        return false;
    }
    return true;
}

bool CalibSessionController::startBasicCalibration(int handInt, const QString& userName, QString* error)
{
    const HandId hand = handFromInt(handInt);
    if (!commonChecks(hand, userName, error))
        return false;
    if (!ensureUserDir(userName, error))
        return false;
    const QString slotDir = calibSlotDir(hand, userName);
    if (slotDir.isEmpty() || !QDir().mkpath(slotDir)) {
        setError(error, QStringLiteral("无法创建标定数据目录"));
        return false;
    }
    m_userName = userName;
    m_hand = hand;
    m_liveSolve = true;
    m_pinchMode = false;
    m_userCancelled = false;
    setActive(true);
    emit logMessage(QStringLiteral("开始%1基础标定：边采集边计算").arg(handWord(hand)));
    if (!beginSteps(hand, error)) {
        // The live solve was already asked for; it reports the end, as a
        // cancelled run, once control returns to the event loop.
        finishLater(QStringLiteral("已取消"), false);
        return false;
    }
    return true;
}

bool CalibSessionController::startPinchCalibration(int handInt, const QString& userName, QString* error)
{
    const HandId hand = handFromInt(handInt);
    if (!commonChecks(hand, userName, error))
        return false;
    const QString missing = QStringLiteral("请先完成该手「左手/右手标定」，再做对指标定");
    if (!QFileInfo::exists(profilePath(hand, userName))) {
        setError(error, missing);
        return false;
    }
    for (const char* name : kBasicTakeNames) {
        if (!QFileInfo::exists(calibSlotFile(hand, userName, QString::fromLatin1(name)))) {
            setError(error, missing);
            return false;
        }
    }
    const QString slotDir = calibSlotDir(hand, userName);
    if (slotDir.isEmpty() || !QDir().mkpath(slotDir)) {
        setError(error, QStringLiteral("无法创建标定数据目录"));
        return false;
    }
    m_userName = userName;
    m_hand = hand;
    m_liveSolve = false;
    m_pinchMode = true;
    m_userCancelled = false;
    setActive(true);
    emit logMessage(QStringLiteral("开始%1对指标定：先采齐四段对指，再按当前用户档案计算").arg(handWord(hand)));
    if (!beginSteps(hand, error)) {
        m_pinchMode = false;
        setActive(false);
        return false;
    }
    return true;
}

bool CalibSessionController::beginSteps(HandId hand, QString* error)
{
    if (!workerForHand || !isHandRunning || !workerForHand(hand) || !isHandRunning(hand)) {
        setError(error, QStringLiteral("请先开流该手，再开始标定"));
        return false;
    }
    // The gesture steps and the solver are not part of this build yet.
    setError(error, QStringLiteral("标定流程尚未接入此版本"));
    return false;
}

void CalibSessionController::setActive(bool on)
{
    if (m_active == on)
        return;
    m_active = on;
    if (setCalibrating)
        setCalibrating(on);
}

void CalibSessionController::finishLater(const QString& message, bool cancelled)
{
    m_endQueued = true;
    QTimer::singleShot(0, this, [this, message, cancelled] {
        m_endQueued = false;
        const bool wasCancelled = cancelled || m_userCancelled;
        m_userCancelled = false;
        m_liveSolve = false;
        m_pinchMode = false;
        emit logMessage(message);
        emitGuideStatus(message, wasCancelled);
        const bool wasActive = m_active;
        setActive(false);
        if (wasActive)
            emit calibFinished(m_hand, false, message, wasCancelled);
    });
}

void CalibSessionController::cancel()
{
    if (!m_active)
        return;
    m_userCancelled = true;
    if (m_liveSolve) {
        // The pending end reports the cancel.
        emit calibRecordStatus(QStringLiteral("已取消"));
        emitGuideStatus(QStringLiteral("已取消"), true);
        emit logMessage(QStringLiteral("已请求取消标定"));
        return;
    }
    m_pinchMode = false;
    setActive(false);
    emit calibRecordStatus(QStringLiteral("已取消"));
    emitGuideStatus(QStringLiteral("已取消"), true);
    emit logMessage(QStringLiteral("对指标定已取消"));
    emit calibFinished(m_hand, false, QStringLiteral("已取消"), true);
    m_userCancelled = false;
}

void CalibSessionController::emitGuideStatus(const QString& statusLine, bool userCancelled)
{
    emit calibGuideChanged(QString(), QString(), QString(), QString(), statusLine, false, userCancelled);
}

} // namespace orv
