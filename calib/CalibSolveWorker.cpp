/*
 * Runs the calibration library on the solve thread, for a live session, a pinch refinement or a
 * full set of files. Each solve takes a number, creates and publishes a library handle, feeds the
 * stages in order and ends with one finished signal. Cancels, take paths and the coil shift arrive
 * by direct calls from another thread, through atomics and two mutexes, because a running solve
 * keeps its own event loop busy. Before working, a solve reads a backup of the profile, which is
 * put back if finishing or saving fails.
 */
#include "CalibSolveWorker.h"

#include "AtomicFileWrite.h"
#include "CalibLog.h"
#include "CalibrationText.h"
#include "DataPaths.h"
#include "ProfileFileLock.h"
#include "ProfileStore.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <thread>

namespace orv {

namespace {

// The position in this list is the index that waitForTake and the stored take paths use.
const char* const kLiveTakes[4] = {"open_static", "fist_static", "repeated_fist", "thumb_motion"};
const char* sideOf(int handInt) { return handInt == 0 ? "left" : "right"; }
QString cancelledText() { return QStringLiteral("已取消"); }

} // namespace

// Has to be called before the solve is queued, so that requestCancel can reach a solve that hasn't
// begun.
void CalibSolveWorker::noteSolveQueued() { m_queued.fetch_add(1); }

// Gives the solve the next number, counting from 1. If it was started without being noted as
// queued, the queued count is raised to that number, so later notes don't fall behind.
void CalibSolveWorker::beginSolve()
{
    m_current = m_started.fetch_add(1) + 1;
    int queued = m_queued.load();
    while (queued < m_current && !m_queued.compare_exchange_weak(queued, m_current)) {
    }
}

// A cancel covers numbers, not a moment: with cancels up to 2, solves 1 and 2 are cancelled while
// solve 3 runs normally. No flag has to be reset between solves.
bool CalibSolveWorker::cancelled() const { return m_current <= m_cancelUpTo.load(); }

// Cancels the running solve and those already queued. With 2 queued and 1 started, the limit
// becomes 2, and a solve noted later as number 3 is untouched. It then reaches into a running
// library call and wakes a solve that waits for a take.
void CalibSolveWorker::requestCancel()
{
    const int upTo = std::max(m_queued.load(), m_started.load());
    int old = m_cancelUpTo.load();
    // Raises the limit and never lowers it. A failed exchange reloads old, so the loop stops once
    // another thread has set an equal or higher value.
    while (old < upTo && !m_cancelUpTo.compare_exchange_weak(old, upTo)) {
    }
    {
        // releaseHandle withdraws the handle under this same mutex before destroying it, so a
        // handle seen here stays alive for the length of the call.
        std::lock_guard lock(m_handleMutex);
        if (const hand_calib_handle h = m_calibHandle.load())
            hand_calib_cancel(h);
    }
    {
        // The empty locked block is needed. A waiter that has tested its condition but isn't
        // asleep yet holds this mutex; passing through it ensures that the notify comes after the
        // waiter sleeps and isn't lost.
        std::lock_guard lock(m_takeMutex);
    }
    m_takeArrived.notify_all();
}

// Called directly from the controller's thread, since a queued call would not run while runLive
// waits here. A gesture that isn't one of the four live takes changes no path.
void CalibSolveWorker::notifyTake(QString gesture, QString abs_npz_path)
{
    const QByteArray native = toNativeFileName(abs_npz_path);
    {
        std::lock_guard lock(m_takeMutex);
        for (int i = 0; i < 4; ++i)
            if (gesture == QLatin1String(kLiveTakes[i]))
                m_liveTakePaths[i] = native;
    }
    m_takeArrived.notify_all();
}

void CalibSolveWorker::setCoilShift(const CoilShift& shift)
{
    std::lock_guard lock(m_takeMutex);
    m_liveCoilShift = shift;
}

// Blocks until the take has a path or the solve is cancelled. A cancel wins even when the path is
// already there, and *path is then left alone.
bool CalibSolveWorker::waitForTake(int index, QByteArray* path)
{
    std::unique_lock lock(m_takeMutex);
    m_takeArrived.wait(lock, [&] { return cancelled() || !m_liveTakePaths[index].isEmpty(); });
    if (cancelled())
        return false;
    *path = m_liveTakePaths[index];
    return true;
}

// Keeps exceptions from leaving a slot or a std::thread, where they would end the program. They
// become code 3, with the reason in guardText.
int CalibSolveWorker::guarded(const LibCall& call, QString* guardText)
{
    try {
        return call();
    } catch (const std::exception& e) {
        *guardText = QString::fromUtf8(e.what());
    } catch (...) {
        *guardText = QStringLiteral("标定库内部异常");
    }
    return 3;
}

int CalibSolveWorker::checkedCall(const LibCall& call, QString* guardText)
{
    // A cancel that lands between two calls must not be lost.
    if (cancelled())
        return HAND_CALIB_CANCELLED;
    const int code = guarded(call, guardText);
    // Any failure after a cancel is reported as the cancel. A call that still succeeded keeps its
    // 0, and the next checked call then notices the cancel.
    return code != 0 && cancelled() ? HAND_CALIB_CANCELLED : code;
}

int CalibSolveWorker::stageCall(const LibCall& call, QString* errorText)
{
    const int code = checkedCall(call, errorText);
    // A stage running beside another takes its library text on its own thread,
    // before the other stage's failure can replace it.
    if (code != 0 && code != HAND_CALIB_CANCELLED && errorText->isEmpty()) {
        const char* text = hand_calib_last_error(m_calibHandle.load());
        *errorText = text ? QString::fromUtf8(text) : QStringLiteral("未知错误");
    }
    return code;
}

// Builds a context from the texts embedded in the library. It returns 0 when one of them is
// missing or empty, as well as when the library itself returns 0.
hand_calib_handle CalibSolveWorker::createCalibContext(const char* side)
{
    const char* seed = hand_calib_embedded_seed_toml(side);
    const char* vkrt = hand_calib_embedded_vkrt_json();
    if (!seed || !*seed || !vkrt || !*vkrt)
        return 0;
    return hand_calib_create_from_text(side, seed, vkrt, "");
}

// requestCancel raises its limit before it takes this mutex. So either it finds the stored handle,
// or the test here sees the raised limit; a cancel can't slip between the two.
void CalibSolveWorker::publishHandle(hand_calib_handle handle)
{
    std::lock_guard lock(m_handleMutex);
    m_calibHandle.store(handle);
    // A cancel that came before the handle existed still reaches the library.
    if (cancelled())
        hand_calib_cancel(handle);
}

// The handle is swapped for 0 under the mutex and destroyed outside it. A second call finds 0 and
// does nothing.
void CalibSolveWorker::releaseHandle()
{
    hand_calib_handle handle;
    {
        std::lock_guard lock(m_handleMutex);
        handle = m_calibHandle.exchange(0);
    }
    if (handle)
        hand_calib_destroy(handle);
}

void CalibSolveWorker::failAndRelease(const QString& message)
{
    releaseHandle();
    emit finished(false, message, false);
}

// Reads the library's last error through the published handle, so it has to run before
// releaseHandle. Text from a caught exception or from stageCall takes precedence.
QString CalibSolveWorker::formatStageError(const QString& stageTitle, int code, const QString& guardText) const
{
    if (code == HAND_CALIB_CANCELLED)
        return cancelledText();
    QString detail = guardText;
    if (detail.isEmpty()) {
        const char* text = hand_calib_last_error(m_calibHandle.load());
        detail = text ? QString::fromUtf8(text) : QStringLiteral("未知错误");
    }
    return QStringLiteral("%1失败：%2").arg(stageTitle, detail);
}

// On false, finished has already been emitted and any handle released, so the caller must return
// without reporting again. stageSucceeded and feedPinchStage follow the same rule.
bool CalibSolveWorker::adoptContext(hand_calib_handle h)
{
    if (!h) {
        emit finished(false, cancelled() ? cancelledText() : QStringLiteral("无法启动标定计算"), false);
        return false;
    }
    publishHandle(h);
    if (cancelled()) {
        failAndRelease(cancelledText());
        return false;
    }
    return true;
}

bool CalibSolveWorker::stageSucceeded(const QString& stageTitle, int code, const QString& guardText)
{
    if (code == 0)
        return true;
    failAndRelease(formatStageError(stageTitle, code, guardText));
    return false;
}

// The converted names are kept in an array because the library receives bare pointers, which must
// stay valid during the call.
bool CalibSolveWorker::feedPinchStage(hand_calib_handle h, const QString (&pinches)[4], double prefixS)
{
    QByteArray native[4];
    for (int i = 0; i < 4; ++i)
        native[i] = toNativeFileName(pinches[i]);
    QString guard;
    const int code = checkedCall(
        [&] {
            return hand_calib_feed_stage5(h, native[0].constData(), native[1].constData(), native[2].constData(),
                                          native[3].constData(), prefixS);
        },
        &guard);
    return stageSucceeded(QStringLiteral("对指标定"), code, guard);
}

// A missing, unreadable or empty file all give empty bytes, which restoreProfileBackup takes to
// mean that there is nothing to put back.
QByteArray CalibSolveWorker::readBackup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void CalibSolveWorker::restoreProfileBackup(const QString& path, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // Whole or not at all, and never across another writer of the same file.
    ProfileFileLock lock(path);
    QString why;
    if (!saveFileAtomically(path, bytes, &why))
        qCWarning(lcCalib, "restoring the profile backup of %s failed: %s", qUtf8Printable(path),
                  qUtf8Printable(why));
}

// Turns the library's result into the saved profile. It reads the result through the handle, so it
// must run before releaseHandle. On failure *error says why.
bool CalibSolveWorker::saveCalibResult(const QString& profilePath, QString* error, bool keepHeadingTrim)
{
    const char* raw = hand_calib_result_toml(m_calibHandle.load());
    if (!raw || !*raw) {
        *error = QStringLiteral("标定结果为空");
        return false;
    }
    QString text = QString::fromUtf8(raw);
    // The library's numbers are checked before they replace a working profile.
    BoneLengths bones;
    AlongBoneMinimums minimums;
    QString why;
    if (!parseBoneLengths(text, &bones, &minimums, &why) || !validateBoneLengths(bones, minimums, &why)) {
        *error = QStringLiteral("标定结果未通过校验，保留原档案：%1").arg(why);
        return false;
    }
    // Held from reading the old trim to saving the new text, so that another writer using this
    // lock can't change the trim in between.
    ProfileFileLock lock(profilePath);
    if (keepHeadingTrim) {
        double trim = 0;
        QString old;
        // An old profile that can't be read, or has no trim, counts as a trim of 0 degrees and
        // doesn't stop the save.
        if (!loadProfileText(profilePath, &old) || !readHeadingTrimDeg(old, &trim))
            trim = 0;
        if (!writeHeadingTrimDeg(&text, trim, error))
            return false;
    }
    return saveProfileText(profilePath, text, error);
}

// Last part of all three kinds of solve: finalize, save, release the handle, then report once. If
// anything but a completed save comes out, the backup is put back before the failure is reported.
void CalibSolveWorker::endSolve(const QString& profilePath, const QByteArray& backup, bool keepHeadingTrim,
                                const QString& successText)
{
    QString guardText;
    const hand_calib_handle h = m_calibHandle.load();
    int code = checkedCall([h] { return hand_calib_finalize(h, 0); }, &guardText);
    QString saveError;
    bool saved = false;
    // A cancel that arrives while finalize succeeds still prevents the save: code 0 is turned into
    // the cancel code. Once the save has succeeded, a later cancel no longer changes the result.
    if (code == 0 && !cancelled())
        saved = saveCalibResult(profilePath, &saveError, keepHeadingTrim);
    else if (code == 0)
        code = HAND_CALIB_CANCELLED;
    releaseHandle();
    if (code == 0 && saved) {
        emit finished(true, successText, true);
        return;
    }
    restoreProfileBackup(profilePath, backup);
    if (code == HAND_CALIB_CANCELLED)
        emit finished(false, cancelledText(), false);
    else if (code != 0)
        emit finished(false,
                      guardText.isEmpty() ? QStringLiteral("保存标定结果失败")
                                          : QStringLiteral("保存标定结果失败：%1").arg(guardText),
                      false);
    else
        emit finished(false, saveError.isEmpty() ? QStringLiteral("保存标定档案失败") : saveError, false);
}

// Solves while the user is still recording. It waits for takes 0 and 1, computes palm and fist,
// waits for take 2, computes the coil directions, then works on the four fingers while another
// thread waits for take 3.
void CalibSolveWorker::runLive(int hand_int, QString out_profile_path)
{
    beginSolve();
    {
        // Paths from an earlier session would satisfy waitForTake at once and feed old recordings
        // to this solve.
        std::lock_guard lock(m_takeMutex);
        for (QByteArray& p : m_liveTakePaths)
            p.clear();
        m_liveCoilShift.reset();
    }
    const char* side = sideOf(hand_int);
    if (!hand_calib_embedded_seed_toml(side) || !hand_calib_embedded_vkrt_json()) {
        emit finished(false, QStringLiteral("标定初始化失败，请重装本软件"), false);
        return;
    }
    const QByteArray backup = readBackup(out_profile_path);
    emit progress(QStringLiteral("等待平放、握拳采集完成…"));
    QByteArray open, fist, repeated;
    // The takes arrive in step order, and a cancel during the first wait skips the second. No
    // handle exists yet, so finished can be emitted without a release.
    if (!waitForTake(0, &open) || !waitForTake(1, &fist)) {
        emit finished(false, cancelledText(), false);
        return;
    }
    emit progress(QStringLiteral("正在计算手掌与握拳参数…"));
    const hand_calib_handle h = cancelled() ? 0 : createCalibContext(side);
    if (cancelled() && !h) {
        emit finished(false, cancelledText(), false);
        return;
    }
    if (!h) {
        failAndRelease(QStringLiteral("无法启动标定计算"));
        return;
    }
    publishHandle(h);
    QString guard;
    std::optional<CoilShift> shift;
    {
        // Copied under the mutex because the controller's thread writes it. It is read after the
        // first take has arrived, since the controller passes the shift on before announcing that
        // take.
        std::lock_guard lock(m_takeMutex);
        shift = m_liveCoilShift;
    }
    // Without a shift the library call is skipped and the stage counts as passed with code 0. The
    // pointer to the first element hands over the whole table.
    int code = shift ? checkedCall([&] { return hand_calib_set_coil_shift(h, &shift->mm[0][0]); }, &guard) : 0;
    if (!stageSucceeded(QStringLiteral("指尖线圈偏移"), code, guard))
        return;
    code = checkedCall([&] { return hand_calib_feed_stage12(h, open.constData(), fist.constData(), 0, 0); }, &guard);
    if (!stageSucceeded(QStringLiteral("手掌/握拳标定"), code, guard))
        return;
    emit progress(QStringLiteral("手掌参数完成，等待重复握拳采集…"));
    if (!waitForTake(2, &repeated)) {
        failAndRelease(cancelledText());
        return;
    }
    emit progress(QStringLiteral("正在计算线圈朝向…"));
    code = checkedCall([&] { return hand_calib_feed_coil_rot(h, repeated.constData(), 0); }, &guard);
    if (!stageSucceeded(QStringLiteral("线圈朝向标定"), code, guard))
        return;
    emit progress(QStringLiteral("线圈朝向完成；正在算四指，并等待拇指采集…"));
    // Starts as a failure, so that a result the thread didn't set can't pass for a success.
    int thumbCode = 3;
    QString thumbGuard;
    // The thread uses this function's variables by reference, so it has to be joined before any
    // return below.
    std::thread thumb([&] {
        QByteArray path;
        if (!waitForTake(3, &path)) {
            thumbCode = HAND_CALIB_CANCELLED;
            return;
        }
        thumbCode = stageCall([&] { return hand_calib_feed_stage4(h, path.constData(), 0); }, &thumbGuard);
    });
    emit progress(QStringLiteral("正在计算四指长度…"));
    QString fourGuard;
    const int fourCode = stageCall([&] { return hand_calib_feed_stage3(h, repeated.constData(), 0); }, &fourGuard);
    // Joined before either result is checked: a failed stage destroys the handle, which the thumb
    // stage may still be using. The join can last until the thumb take arrives or a cancel wakes
    // the thread.
    thumb.join();
    // The four fingers are checked first, so when both stages fail it is their message that is
    // reported.
    if (!stageSucceeded(QStringLiteral("四指标定"), fourCode, fourGuard))
        return;
    if (!stageSucceeded(QStringLiteral("拇指标定"), thumbCode, thumbGuard))
        return;
    emit progress(QStringLiteral("手指参数完成，正在保存…"));
    endSolve(out_profile_path, backup, false, QStringLiteral("标定完成，参数已更新"));
}

// Refines an existing profile with four pinch takes. Each input is checked before a handle is
// created, so these early failures leave the profile untouched and need no release.
void CalibSolveWorker::runPinch(int hand_int, QString profile_path, QString pinch_index, QString pinch_middle,
                                QString pinch_ring, QString pinch_pinky, double pinch_prefix_s)
{
    beginSolve();
    const char* side = sideOf(hand_int);
    if (!QFileInfo::exists(profile_path)) {
        emit finished(false, QStringLiteral("请先完成该手「左手/右手标定」，再做对指标定"), false);
        return;
    }
    const QString pinches[4] = {pinch_index, pinch_middle, pinch_ring, pinch_pinky};
    for (const QString& p : pinches) {
        if (p.isEmpty() || !QFileInfo::exists(p)) {
            emit finished(false, QStringLiteral("对指数据不完整，请重新采集四段对指"), false);
            return;
        }
    }
    QString text, error;
    if (!loadProfileText(profile_path, &text, &error)) {
        emit finished(false, error.isEmpty() ? QStringLiteral("无法读取用户标定档案") : error, false);
        return;
    }
    const char* vkrt = hand_calib_embedded_vkrt_json();
    if (!vkrt || !*vkrt) {
        emit finished(false, QStringLiteral("无法启动标定计算"), false);
        return;
    }
    const QByteArray backup = readBackup(profile_path);
    emit progress(QStringLiteral("正在按当前手参数计算对指微调…"));
    // Held in a variable because the library gets a pointer into these bytes, which must live
    // until the create call returns.
    const QByteArray utf8 = text.toUtf8();
    const hand_calib_handle h = cancelled() ? 0 : hand_calib_create_from_text(side, utf8.constData(), vkrt, "");
    if (!adoptContext(h))
        return;
    QString guard;
    // The context is built from the user's finished profile instead of the embedded seed, so this
    // call stands in for the earlier stages before the pinch stage is fed.
    int code = checkedCall([h] { return hand_calib_use_completed_profile(h); }, &guard);
    if (!stageSucceeded(QStringLiteral("读取用户标定"), code, guard))
        return;
    if (!feedPinchStage(h, pinches, pinch_prefix_s))
        return;
    emit progress(QStringLiteral("正在保存对指参数…"));
    // Passing true carries the heading trim of the existing profile over into the new one; the
    // basic solves pass false.
    endSolve(profile_path, backup, true, QStringLiteral("对指标定完成，参数已更新"));
}

// Computes a complete calibration from files that exist at the start, so it has no waits. The
// stages run in the same order as in runLive, with an optional pinch stage before saving. The
// prefix values go to the library unchanged.
void CalibSolveWorker::run(int hand_int, QString open_static, QString fist_static, QString repeated_fist,
                           QString thumb_motion, QString out_profile_path, double open_prefix_s, double fist_prefix_s,
                           double repeated_prefix_s, double thumb_prefix_s, QString pinch_index, QString pinch_middle,
                           QString pinch_ring, QString pinch_pinky, double pinch_prefix_s)
{
    beginSolve();
    const char* side = sideOf(hand_int);
    const QString takes[4] = {open_static, fist_static, repeated_fist, thumb_motion};
    for (const QString& p : takes) {
        if (p.isEmpty() || !QFileInfo::exists(p)) {
            emit finished(false, QStringLiteral("缺少标定所需文件，请先完成基础标定或检查安装包"), false);
            return;
        }
    }
    const QByteArray backup = readBackup(out_profile_path);
    emit progress(QStringLiteral("正在准备计算…"));
    const hand_calib_handle h = cancelled() ? 0 : createCalibContext(side);
    if (!adoptContext(h))
        return;
    QByteArray native[4];
    for (int i = 0; i < 4; ++i)
        native[i] = toNativeFileName(takes[i]);
    emit progress(QStringLiteral("正在计算手掌与握拳参数…"));
    QString guard;
    int code = checkedCall(
        [&] {
            return hand_calib_feed_stage12(h, native[0].constData(), native[1].constData(), open_prefix_s,
                                           fist_prefix_s);
        },
        &guard);
    if (!stageSucceeded(QStringLiteral("手掌/握拳标定"), code, guard))
        return;
    emit progress(QStringLiteral("正在计算线圈朝向…"));
    code = checkedCall([&] { return hand_calib_feed_coil_rot(h, native[2].constData(), repeated_prefix_s); }, &guard);
    if (!stageSucceeded(QStringLiteral("线圈朝向标定"), code, guard))
        return;
    emit progress(QStringLiteral("正在计算手指长度与拇指…"));
    int fourCode = 3, thumbCode = 3;
    QString fourGuard, thumbGuard;
    // Both stages work on the same handle at once, each with its own code and error text. Both are
    // joined before the checks, as a failure there destroys the handle.
    std::thread four([&] {
        // The repeated fist take is used twice: for the coil directions above and for the finger
        // lengths here.
        fourCode = stageCall([&] { return hand_calib_feed_stage3(h, native[2].constData(), repeated_prefix_s); },
                             &fourGuard);
    });
    std::thread thumb([&] {
        thumbCode = stageCall([&] { return hand_calib_feed_stage4(h, native[3].constData(), thumb_prefix_s); },
                              &thumbGuard);
    });
    four.join();
    thumb.join();
    if (!stageSucceeded(QStringLiteral("四指标定"), fourCode, fourGuard))
        return;
    if (!stageSucceeded(QStringLiteral("拇指标定"), thumbCode, thumbGuard))
        return;
    const QString pinches[4] = {pinch_index, pinch_middle, pinch_ring, pinch_pinky};
    // The pinch stage needs all four paths. With three given and one empty it is left out without
    // an error, while four given paths with one file missing end the solve as failed.
    const bool withPinch = !pinch_index.isEmpty() && !pinch_middle.isEmpty() && !pinch_ring.isEmpty()
        && !pinch_pinky.isEmpty();
    if (withPinch) {
        for (const QString& p : pinches) {
            if (!QFileInfo::exists(p)) {
                failAndRelease(QStringLiteral("对指数据不完整，请重新采集四段对指"));
                return;
            }
        }
        emit progress(QStringLiteral("正在计算对指微调…"));
        if (!feedPinchStage(h, pinches, pinch_prefix_s))
            return;
    }
    emit progress(QStringLiteral("正在保存标定结果…"));
    endSolve(out_profile_path, backup, false,
             withPinch ? QStringLiteral("对指标定完成，参数已更新") : QStringLiteral("标定完成，参数已更新"));
}

} // namespace orv
