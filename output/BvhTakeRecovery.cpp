/*
 * Turns the temporary motion files left in session folders into finished .bvh files.
 * recoverBvhTakes() picks the subfolders that hold such files and hands each to
 * recoverBvhSession(), which locks the folder, then adopts, checks and finishes the left and right
 * hand independently, so trouble with one hand does not stop the other. Outcomes are returned as
 * log lines. The manifest comes last, because it needs the end time and the file list that the
 * hand loop leaves behind.
 */
#include "BvhTakeRecovery.h"

#include "BvhMotionFile.h"
#include "BvhSessionWriter.h"
#include "RecordingSessionFolder.h"
#include "SessionFolderLock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace orv {

namespace {

const char* const kHandFiles[2] = {"left_hand.bvh", "right_hand.bvh"};
constexpr char kPartSuffix[] = ".motion.part";

// Only content that parses as a JSON object counts, so an empty or cut-off session.json is treated
// as absent and gets rewritten.
bool hasManifest(const QDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("session.json")));
    return file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).isObject();
}

} // namespace

QStringList recoverBvhSession(const QString& sessionDir)
{
    QStringList log;
    const QDir dir(sessionDir);
    const QString shownDir = QDir::toNativeSeparators(dir.absolutePath());
    // Held until the function returns, so it covers both hand files and the manifest.
    SessionFolderLock folder;
    if (!folder.lock(dir.absolutePath(), false))
        return log;   // a take records into it (or it is gone)
    bool recovered = false;
    QDateTime endedAt;
    for (const char* name : kHandFiles) {
        const QString finalPath = dir.filePath(QLatin1String(name));
        const QString partPath = finalPath + QLatin1String(kPartSuffix);
        // Runs before the existence test below, since a folder can be picked by recoverBvhTakes()
        // for a kStartSuffix file alone.
        BvhMotionFile::removeUnfinishedStart(partPath);
        // Queried before adopt() and finishAs() work on the file, as a write there would move the
        // modification time that feeds endedAt.
        const QFileInfo part(partPath);
        if (!part.exists())
            continue;
        // The temporary was last written when the take ended.
        const QDateTime lastWrite = part.lastModified();
        BvhMotionFile motion(partPath);
        QString why;
        // Inside this switch, continue moves on to the next hand; only Ok falls through to the
        // finishing steps.
        switch (motion.adopt(&BvhSessionWriter::isMotionRow, &why)) {
        case BvhMotionFile::Adopted::Busy:
            continue;   // a live take
        case BvhMotionFile::Adopted::NotATake:
            log.append(QStringLiteral("BVH 录制恢复失败: %1 缺少骨架信息，无法恢复，已保留 dir=%2")
                           .arg(part.fileName(), shownDir));
            continue;
        case BvhMotionFile::Adopted::Failed:
            log.append(QStringLiteral("BVH 录制恢复失败: %1: %2 dir=%3").arg(part.fileName(), why, shownDir));
            continue;
        case BvhMotionFile::Adopted::Ok:
            break;
        }
        if (motion.frames() == 0) {
            motion.discard();
            log.append(QStringLiteral("BVH 录制恢复: %1 没有完整帧，已删除临时文件 dir=%2")
                           .arg(QLatin1String(name), shownDir));
            continue;
        }
        // An existing .bvh is never overwritten; the temporary stays beside it.
        if (QFileInfo::exists(finalPath)) {
            log.append(QStringLiteral("BVH 录制恢复失败: %1 已存在，临时文件已保留 dir=%2")
                           .arg(QLatin1String(name), shownDir));
            continue;
        }
        int kept = 0;
        QString note;
        // Taken before finishAs(), which reports its own count in kept: with a note, 500 found and
        // 498 kept are both logged.
        const int found = motion.frames();
        if (!motion.finishAs(finalPath, &BvhSessionWriter::motionHeader, &kept, &note, &why)) {
            log.append(QStringLiteral("BVH 录制恢复失败: %1: %2 dir=%3").arg(QLatin1String(name), why, shownDir));
            continue;
        }
        recovered = true;
        // The take ends with its later hand: writes at 10:00:05 and 10:00:07 give 10:00:07.
        if (!endedAt.isValid() || lastWrite > endedAt)
            endedAt = lastWrite;
        QString line = QStringLiteral("BVH 录制已恢复: %1 %2 帧 dir=%3").arg(QLatin1String(name)).arg(kept).arg(shownDir);
        if (!note.isEmpty())
            line += QStringLiteral("（%1，原有 %2 帧）").arg(note).arg(found);
        log.append(line);
    }
    if (recovered && !hasManifest(dir)) {
        // Listed from what is on disk, not from what was recovered just now, so a hand finished
        // earlier is included.
        QStringList files;
        for (const char* name : kHandFiles) {
            if (QFileInfo::exists(dir.filePath(QLatin1String(name))))
                files.append(QLatin1String(name));
        }
        QString why;
        if (!writeJsonFileAtomically(dir.filePath(QStringLiteral("session.json")),
                                     BvhSessionWriter::sessionJson(endedAt, files), &why))
            log.append(QStringLiteral("BVH 录制恢复: %1").arg(why));
    }
    return log;
}

QStringList recoverBvhTakes(const QString& storageDir)
{
    QStringList log;
    const QDir root(storageDir);
    // QDir reads an empty path as the current directory, so without this test the working
    // directory would be scanned.
    if (storageDir.isEmpty() || !root.exists())
        return log;
    const QStringList filter{QStringLiteral("*.bvh") + QLatin1String(kPartSuffix),
                             QStringLiteral("*.bvh") + QLatin1String(kPartSuffix)
                                 + QLatin1String(BvhMotionFile::kStartSuffix)};
    for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir session(root.filePath(sub));
        if (!session.entryList(filter, QDir::Files).isEmpty())
            log.append(recoverBvhSession(session.absolutePath()));
    }
    return log;
}

} // namespace orv
