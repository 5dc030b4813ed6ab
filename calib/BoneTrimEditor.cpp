/*
 * Holds the bone lengths and heading trim of each hand and carries them into the user's profile
 * text and the running IK. loadBaselines fills this state; edited lengths stay in memory until
 * applyBoneLengths writes the profile and has the worker rebuild its IK, and
 * restoreDefaultCalibration does the same with the default lengths. Both put an earlier profile
 * text back if the rebuild fails. The trim takes another path: it is queued to the worker at once
 * and saved to the file by a delayed timer. setUser loads nothing, so a new user's values arrive
 * only with a later loadBaselines.
 */
#include "BoneTrimEditor.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "HandId.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"
#include "HeadingTrim.h"
#include "ProfileFileLock.h"
#include "ProfileStore.h"
#include "SessionManager.h"
#include "UserStore.h"

#include <QFileInfo>
#include <QTimer>

#include <optional>

namespace orv {

namespace {

// Creates the profile from the hand's seed text when it does not exist yet.
bool ensureProfileFile(HandId hand, const QString& path, QString* error)
{
    // An existing file is left as it is, whatever it contains. Callers have already made the user
    // directory and hold the profile lock, so the check and the creation belong together.
    if (QFileInfo::exists(path))
        return true;
    QString seed;
    QString why;
    if (loadDefaultCalibToml(hand, &seed, &why) && saveProfileText(path, seed, &why))
        return true;
    return failWith(error, why.isEmpty() ? QStringLiteral("无法创建用户标定") : why);
}

} // namespace

BoneTrimEditor::BoneTrimEditor(SessionManager& sessions, LogSink log, QObject* parent)
    : QObject(parent), m_sessions(sessions), m_log(std::move(log))
{
    for (int hand = 0; hand < 2; ++hand) {
        auto* timer = new QTimer(this);
        // Starting a single-shot timer that is already running restarts it, so a quick series of
        // trim changes ends in one save, kHeadingSaveDelayMs after the last.
        timer->setSingleShot(true);
        timer->setInterval(kHeadingSaveDelayMs);
        connect(timer, &QTimer::timeout, this, [this, hand] { onHeadingSaveTimer(hand); });
        m_calib[hand].headingSaveTimer = timer;
    }
}

// A pending trim is not written here and its timer goes with this object; an owner that wants it
// on disk calls flushHeadingSaves first.
BoneTrimEditor::~BoneTrimEditor() = default;

void BoneTrimEditor::setUser(const QString& name)
{
    if (name == m_user)
        return;
    // Must run before m_user changes, because saveHeadingTrim builds its path from m_user. The
    // other way round, the old user's trim would land in the new user's profile.
    flushHeadingSaves();
    m_user = name;
}

void BoneTrimEditor::loadBaselines()
{
    for (int hand = 0; hand < 2; ++hand) {
        HandCalib& calib = m_calib[hand];
        const HandId id = handFromInt(hand);
        // An empty path, from no login or from the lookup, selects the default text below.
        const QString path = m_user.isEmpty() ? QString() : existingProfilePath(id, m_user);
        QString text;
        QString error;
        const bool haveText = path.isEmpty() ? loadDefaultCalibToml(id, &text, &error)
                                             : loadProfileText(path, &text, &error);
        double trim = 0.0;
        if (haveText && parseBoneLengths(text, &calib.baseline, &calib.minimums, &error)) {
            calib.baselineLoaded = true;
            calib.edited = calib.baseline;
            // A profile without a readable trim is still good: the lengths stay loaded and the
            // trim counts as 0.
            if (!readHeadingTrimDeg(text, &trim))
                trim = 0.0;
        } else {
            // Makes applyBoneLengths refuse this hand until a later load or
            // restoreDefaultCalibration succeeds.
            calib.baselineLoaded = false;
            log(QStringLiteral("[骨长] 启动基准加载失败 (%1): %2")
                    .arg(hand == 0 ? QStringLiteral("左") : QStringLiteral("右"), error));
            trim = 0.0;
        }
        calib.headingTrimDeg = trim;
    }
}

// On false, out has not been touched.
bool BoneTrimEditor::baselineBoneLengths(int hand, BoneLengths* out) const
{
    const HandCalib& calib = m_calib[handFromInt(hand)];
    if (!out || !calib.baselineLoaded)
        return false;
    *out = calib.baseline;
    return true;
}

BoneLengths BoneTrimEditor::editedBoneLengths(int hand) const
{
    return m_calib[handFromInt(hand)].edited;
}

// Changes memory only and checks nothing; applyBoneLengths validates before it writes.
void BoneTrimEditor::setEditedBoneLengths(int hand, const BoneLengths& lengths)
{
    m_calib[handFromInt(hand)].edited = lengths;
}

bool BoneTrimEditor::rebuildIk(int hand)
{
    // Bounded: a worker whose thread has ended answers "no" instead of hanging.
    const std::optional<bool> ok = HandWorkerCalls::recreateIkBlocking(m_sessions.worker(hand));
    // No answer counts as a failed rebuild, so the callers roll the profile back.
    return ok.value_or(false);
}

// Runs in a fixed order: validate, lock, write the profile, rebuild the IK, then move the
// baseline. A failure at any step returns false with the baseline unchanged and the edited lengths
// kept for another try.
bool BoneTrimEditor::applyBoneLengths(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    HandCalib& calib = m_calib[side];
    if (!calib.baselineLoaded)
        return failWith(error, QStringLiteral("启动时未加载到骨长基准，无法应用"));
    if (m_user.isEmpty())
        return failWith(error, QStringLiteral("请先登录用户"));

    QString why;
    // Checked before any file is touched, so rejected lengths neither create nor change a profile.
    if (!validateBoneLengths(calib.edited, calib.minimums, &why)) {
        log(QStringLiteral("[骨长] 应用已拦截: %1").arg(why));
        return failWith(error, why);
    }
    if (!ensureUserDir(m_user, &why))
        return failWith(error, why);

    const QString path = profilePath(id, m_user);
    // Held across write, rebuild and rollback: a trim save cannot slip in.
    const ProfileFileLock lock(path);
    if (!ensureProfileFile(id, path, &why))
        return failWith(error, why);
    QString text;
    if (!loadProfileText(path, &text, &why))
        return failWith(error, why);
    // The text as it was before this edit, or the seed text if the profile was created just above.
    const QString rollback = text;

    // The trim goes into this write, so its pending save is no longer needed;
    // unless the write does not stay, then the save is still owed.
    const bool trimSavePending = calib.headingSaveTimer->isActive();
    calib.headingSaveTimer->stop();
    const auto keepTrimSave = [&] {
        if (trimSavePending)
            calib.headingSaveTimer->start();
    };
    // The first two calls edit only the string in memory. The file is written by the last one,
    // which runs only if both succeeded, so a half-edited text is not saved.
    if (!writeBoneLengths(&text, calib.edited, &why) || !writeHeadingTrimDeg(&text, calib.headingTrimDeg, &why)
        || !saveProfileText(path, text, &why)) {
        keepTrimSave();
        log(QStringLiteral("[骨长] 写标定档案失败: %1").arg(why));
        return failWith(error, why);
    }
    log(QStringLiteral("[骨长] 已写入 %1").arg(path));

    // Without a worker the profile write is all there is to do, as no IK is running on the old
    // lengths.
    if (m_sessions.worker(side)) {
        if (!rebuildIk(side)) {
            saveProfileText(path, rollback);
            // The restored text holds the trim from before this call, so a save that was pending
            // is still needed.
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

// Does not need a loaded baseline, so it also works after loadBaselines has failed. The trim in
// memory and its pending save are left alone.
bool BoneTrimEditor::restoreDefaultCalibration(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    HandCalib& calib = m_calib[side];
    if (m_user.isEmpty())
        return failWith(error, QStringLiteral("请先登录用户"));

    QString seed;
    QString why;
    BoneLengths factory;
    AlongBoneMinimums minimums;
    if (!loadDefaultCalibToml(id, &seed, &why) || !parseBoneLengths(seed, &factory, &minimums, &why))
        return failWith(error, why.isEmpty() ? QStringLiteral("无法加载默认标定") : why);
    // The default lengths go through the same check as edited ones, against the minimums from
    // their own text, before the profile is touched.
    if (!validateBoneLengths(factory, minimums, &why) || !ensureUserDir(m_user, &why))
        return failWith(error, why);

    const QString path = profilePath(id, m_user);
    const ProfileFileLock lock(path);
    const bool existed = QFileInfo::exists(path);
    QString text = seed;
    QString rollback;
    // An existing profile gets the seed sections merged into its own text; otherwise the seed is
    // written whole.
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
            // If there was no profile before, there is no earlier text to put back and the new
            // seed file stays.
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
    // The minimums come from the same text as the lengths, so later edits are validated against
    // the defaults now in use.
    calib.minimums = minimums;
    return true;
}

double BoneTrimEditor::headingTrimDeg(int hand) const
{
    return m_calib[handFromInt(hand)].headingTrimDeg;
}

void BoneTrimEditor::setHeadingTrimDeg(int hand, double deg)
{
    const int side = handFromInt(hand);
    // Memory, worker and the later save all use this one cleaned value, so they cannot differ.
    const double value = saneHeadingTrimDeg(deg);
    m_calib[side].headingTrimDeg = value;
    // Queued so that the setter runs on the worker's own thread. The value is captured by copy,
    // and Qt drops the call if the worker is destroyed first.
    if (HandWorker* worker = m_sessions.worker(side))
        QMetaObject::invokeMethod(worker, [worker, value] { worker->setHeadingTrimDeg(value); }, Qt::QueuedConnection);
    m_calib[side].headingSaveTimer->start();
}

void BoneTrimEditor::onHeadingSaveTimer(int hand)
{
    QString error;
    // The timer is not started again here, so a failed save is logged and not retried until the
    // trim is next set.
    if (!saveHeadingTrim(hand, &error) && !error.isEmpty())
        log(QStringLiteral("[朝向] 写入用户档案失败：%1").arg(error));
}

void BoneTrimEditor::flushHeadingSave(int hand)
{
    QTimer* timer = m_calib[handFromInt(hand)].headingSaveTimer;
    // An idle timer means no save is owed, so flushing then does not touch the file.
    if (!timer || !timer->isActive())
        return;
    // Stopped first, or the same save would run a second time when the timer fires.
    timer->stop();
    onHeadingSaveTimer(hand);
}

void BoneTrimEditor::flushHeadingSaves()
{
    flushHeadingSave(0);
    flushHeadingSave(1);
}

bool BoneTrimEditor::saveHeadingTrim(int hand, QString* error)
{
    const int side = handFromInt(hand);
    const HandId id = handFromInt(side);
    if (m_user.isEmpty()) {
        setError(error, QStringLiteral("请先登录用户"));
        return false;
    }
    if (!ensureUserDir(m_user, error))
        return false;
    const QString path = profilePath(id, m_user);
    const ProfileFileLock lock(path);
    if (!ensureProfileFile(id, path, error))
        return false;
    // Read when saving, not when the timer was started, so the file gets the latest trim. The edit
    // starts from the text on disk and does not write unsaved bone lengths from memory.
    const double trim = m_calib[side].headingTrimDeg;
    return editProfileText(path, [trim](QString* text, QString* why) { return writeHeadingTrimDeg(text, trim, why); },
                           error);
}

// Drops only the owed file write; the trim in memory and in the worker stays as set.
void BoneTrimEditor::cancelHeadingSave(int hand)
{
    m_calib[handFromInt(hand)].headingSaveTimer->stop();
}

} // namespace orv
