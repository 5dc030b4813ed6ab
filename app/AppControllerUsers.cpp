// Users, bone-length baselines and edits, the heading trim with its
// debounced save, and the calibration start hooks. GUI thread.
#include "AppController.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "HandWorker.h"
#include "ProfileFileLock.h"
#include "ProfileStore.h"
#include "StateSettings.h"
#include "UserStore.h"
#include "WorkerCommands.h"

#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orv {

namespace {

// Creates the profile from the hand's seed text when it does not exist yet.
bool ensureProfileFile(HandId hand, const QString& path, QString* error)
{
    if (QFileInfo::exists(path))
        return true;
    QString seed;
    QString why;
    if (loadDefaultCalibToml(hand, &seed, &why) && saveProfileText(path, seed, &why))
        return true;
    return failWith(error, why.isEmpty() ? QStringLiteral("无法创建用户标定") : why);
}

} // namespace

bool AppController::loginUser(const QString& name, QString* error)
{
    if (!validateUserName(name, error) || !ensureUserDir(name, error))
        return false;
    // A pending trim save belongs to the user who made it.
    flushHeadingSaves();
    m_currentUser = name;
    {
        QSettings settings;
        settings.setValue(QLatin1String(key::kLastUser), name);
    }
    for (int hand = 0; hand < 2; ++hand) {
        migrateLegacyCalibToml(handFromInt(hand), name);
        if (HandWorker* worker = m_sessions.worker(hand))
            worker->setUserName(name);
    }
    loadBoneBaselines();
    emitState();
    return true;
}

void AppController::logoutUser()
{
    if (m_state.running)
        stopSession();
    if (m_state.calibrating)
        m_calibration.cancel();
    // Written while the user is still known, not dropped with the login.
    flushHeadingSaves();
    m_currentUser.clear();
    forEachWorker(m_sessions, [](HandWorker* worker) { worker->setUserName(QString()); });
    loadBoneBaselines();
    emitState();
}

bool AppController::deleteUser(const QString& name, QString* error)
{
    if (!m_currentUser.isEmpty()) {
        setError(error, QStringLiteral("请先退出登录"));
        return false;
    }
    if (m_state.running || m_state.calibrating || m_state.playbackOpen) {
        setError(error, QStringLiteral("请先停止当前操作"));
        return false;
    }
    if (!removeUserDir(name, error))
        return false;
    QSettings settings;
    if (settings.value(QLatin1String(key::kLastUser)).toString().trimmed() == name)
        settings.remove(QLatin1String(key::kLastUser));
    return true;
}

QString AppController::lastUserName() const
{
    QSettings settings;
    return settings.value(QLatin1String(key::kLastUser)).toString().trimmed();
}

void AppController::loadBoneBaselines()
{
    for (int hand = 0; hand < 2; ++hand) {
        HandCalib& calib = m_calib[hand];
        const HandId id = handFromInt(hand);
        const QString path = m_currentUser.isEmpty() ? QString() : existingProfilePath(id, m_currentUser);
        QString text;
        QString error;
        const bool haveText = path.isEmpty() ? loadDefaultCalibToml(id, &text, &error)
                                             : loadProfileText(path, &text, &error);
        double trim = 0.0;
        if (haveText && parseBoneLengths(text, &calib.baseline, &calib.minimums, &error)) {
            calib.baselineLoaded = true;
            calib.edited = calib.baseline;
            if (!readHeadingTrimDeg(text, &trim))
                trim = 0.0;
        } else {
            calib.baselineLoaded = false;
            log(QStringLiteral("[骨长] 启动基准加载失败 (%1): %2")
                    .arg(handShortWord(handFromInt(hand)), error));
            trim = 0.0;
        }
        calib.headingTrimDeg = trim;
    }
}

bool AppController::baselineBoneLengths(int hand, BoneLengths* out) const
{
    const HandCalib& calib = m_calib[handFromInt(hand)];
    if (!out || !calib.baselineLoaded)
        return false;
    *out = calib.baseline;
    return true;
}

BoneLengths AppController::editedBoneLengths(int hand) const
{
    return m_calib[handFromInt(hand)].edited;
}

void AppController::setEditedBoneLengths(int hand, const BoneLengths& lengths)
{
    m_calib[handFromInt(hand)].edited = lengths;
}

bool AppController::rebuildIk(int hand)
{
    // Bounded: a worker whose thread has ended answers "no" instead of hanging.
    const std::optional<bool> ok = HandWorker::recreateIkBlocking(m_sessions.worker(hand));
    return ok.value_or(false);
}

bool AppController::applyBoneLengths(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    HandCalib& calib = m_calib[side];
    if (!calib.baselineLoaded)
        return failWith(error, QStringLiteral("启动时未加载到骨长基准，无法应用"));
    if (m_currentUser.isEmpty())
        return failWith(error, QStringLiteral("请先登录用户"));

    QString why;
    if (!validateBoneLengths(calib.edited, calib.minimums, &why)) {
        log(QStringLiteral("[骨长] 应用已拦截: %1").arg(why));
        return failWith(error, why);
    }
    if (!ensureUserDir(m_currentUser, &why))
        return failWith(error, why);

    const QString path = profilePath(id, m_currentUser);
    // Held across write, rebuild and rollback: a trim save cannot slip in.
    const ProfileFileLock lock(path);
    if (!ensureProfileFile(id, path, &why))
        return failWith(error, why);
    QString text;
    if (!loadProfileText(path, &text, &why))
        return failWith(error, why);
    const QString rollback = text;

    // The trim goes into this write, so its pending save is no longer needed;
    // unless the write does not stay, then the save is still owed.
    const bool trimSavePending = calib.headingSaveTimer->isActive();
    calib.headingSaveTimer->stop();
    const auto keepTrimSave = [&] {
        if (trimSavePending)
            calib.headingSaveTimer->start();
    };
    if (!writeBoneLengths(&text, calib.edited, &why) || !writeHeadingTrimDeg(&text, calib.headingTrimDeg, &why)
        || !saveProfileText(path, text, &why)) {
        keepTrimSave();
        log(QStringLiteral("[骨长] 写标定档案失败: %1").arg(why));
        return failWith(error, why);
    }
    log(QStringLiteral("[骨长] 已写入 %1").arg(path));

    if (m_sessions.worker(side)) {
        if (!rebuildIk(side)) {
            saveProfileText(path, rollback);
            keepTrimSave();
            const QString text2 =
                QStringLiteral("ov_ik_create 失败，已回滚标定档案并保留旧 IK（远节过短/骨长不被模型接受等）");
            log(QStringLiteral("[骨长] %1").arg(text2));
            return failWith(error, text2);
        }
        log(QStringLiteral("[骨长] recreate IK 成功（%1）").arg(handWord(handFromInt(side))));
    } else {
        log(QStringLiteral("[骨长] 该手未在跑，下次开流时会用新档案"));
    }
    calib.baseline = calib.edited;
    return true;
}

bool AppController::restoreDefaultCalibration(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    HandCalib& calib = m_calib[side];
    if (m_currentUser.isEmpty())
        return failWith(error, QStringLiteral("请先登录用户"));

    QString seed;
    QString why;
    BoneLengths factory;
    AlongBoneMinimums minimums;
    if (!loadDefaultCalibToml(id, &seed, &why) || !parseBoneLengths(seed, &factory, &minimums, &why))
        return failWith(error, why.isEmpty() ? QStringLiteral("无法加载默认标定") : why);
    if (!validateBoneLengths(factory, minimums, &why) || !ensureUserDir(m_currentUser, &why))
        return failWith(error, why);

    const QString path = profilePath(id, m_currentUser);
    const ProfileFileLock lock(path);
    const bool existed = QFileInfo::exists(path);
    QString text = seed;
    QString rollback;
    if (existed) {
        if (!loadProfileText(path, &text, &why))
            return failWith(error, why);
        rollback = text;
        if (!mergeSeedSections(&text, seed, &why))
            return failWith(error, why);
    }
    if (!saveProfileText(path, text, &why)) {
        log(QStringLiteral("[标定] 写档案失败: %1").arg(why));
        return failWith(error, why);
    }
    log(QStringLiteral("[标定] 已恢复默认骨长和线圈 %1").arg(path));

    if (m_sessions.worker(side)) {
        if (!rebuildIk(side)) {
            if (existed)
                saveProfileText(path, rollback);
            const QString text2 = QStringLiteral("ov_ik_create 失败，已回滚标定档案并保留旧 IK");
            log(QStringLiteral("[标定] %1").arg(text2));
            return failWith(error, text2);
        }
        log(QStringLiteral("[标定] recreate IK 成功（%1）").arg(handWord(handFromInt(side))));
    }
    calib.baseline = factory;
    calib.edited = factory;
    calib.baselineLoaded = true;
    calib.minimums = minimums;
    return true;
}

double AppController::headingTrimDeg(int hand) const
{
    return m_calib[handFromInt(hand)].headingTrimDeg;
}

void AppController::setHeadingTrimDeg(int hand, double deg)
{
    const int side = handFromInt(hand);
    const double value = saneHeadingTrimDeg(deg);
    m_calib[side].headingTrimDeg = value;
    if (HandWorker* worker = m_sessions.worker(side))
        queueToWorker(worker, &HandWorker::setHeadingTrimDeg, value);
    m_calib[side].headingSaveTimer->start();
}

void AppController::onHeadingSaveTimer(int hand)
{
    QString error;
    if (!saveHeadingTrim(hand, &error) && !error.isEmpty())
        log(QStringLiteral("[朝向] 写入用户档案失败：%1").arg(error));
}

void AppController::flushHeadingSave(int hand)
{
    QTimer* timer = m_calib[handFromInt(hand)].headingSaveTimer;
    if (!timer || !timer->isActive())
        return;
    timer->stop();
    onHeadingSaveTimer(hand);
}

void AppController::flushHeadingSaves()
{
    flushHeadingSave(0);
    flushHeadingSave(1);
}

bool AppController::saveHeadingTrim(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    if (m_currentUser.isEmpty()) {
        setError(error, QStringLiteral("请先登录用户"));
        return false;
    }
    if (!ensureUserDir(m_currentUser, error))
        return false;
    const QString path = profilePath(id, m_currentUser);
    const ProfileFileLock lock(path);
    if (!ensureProfileFile(id, path, error))
        return false;
    const double trim = m_calib[side].headingTrimDeg;
    return editProfileText(path, [trim](QString* text, QString* why) { return writeHeadingTrimDeg(text, trim, why); },
                           error);
}

bool AppController::startBasicCalibration(int hand, QString* error)
{
    // The calibration reads and rewrites the profile: the trim goes in first.
    flushHeadingSave(hand);
    return m_calibration.startBasicCalibration(hand, m_currentUser, error);
}

bool AppController::startPinchCalibration(int hand, QString* error)
{
    m_calib[handFromInt(hand)].headingSaveTimer->stop();
    saveHeadingTrim(hand);
    return m_calibration.startPinchCalibration(hand, m_currentUser, error);
}

void AppController::cancelCalibration()
{
    m_calibration.cancel();
}

} // namespace orv
