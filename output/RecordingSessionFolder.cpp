/*
 * Creates a uniquely named folder for a recording, writes JSON files through an atomic save and
 * expands a leading "~" in a storage path. The two functions that can fail return false with a
 * message that names the path in native form.
 */
#include "RecordingSessionFolder.h"

#include "AtomicFileWrite.h"
#include "ErrorText.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace orv {

namespace {
constexpr int kMaxSuffix = 999;
}

bool createSessionFolder(const QString& storageDir, const QDateTime& startedAt, QString* outPath,
                         QString* error)
{
    const QString root = QDir(storageDir).absolutePath();
    if (!QDir().mkpath(root)) {
        setError(error, QStringLiteral("无法创建存储目录: %1").arg(QDir::toNativeSeparators(root)));
        return false;
    }
    const QString base = startedAt.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QDir rootDir(root);
    // Tries base, then base_2 up to base_999; the first mkdir that succeeds settles the name.
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const QString name = n == 1 ? base : base + QLatin1Char('_') + QString::number(n);
        // mkdir (not mkpath) fails on an existing folder, so two recorders that
        // start in the same second cannot both claim one name.
        if (rootDir.mkdir(name)) {
            if (outPath)
                *outPath = rootDir.absoluteFilePath(name);
            return true;
        }
        // mkdir failed though nothing has this name, so the cause is something else, such as
        // missing permission, and further suffixes would not help. An existing plain file counts
        // as a taken name too.
        if (!QFileInfo::exists(rootDir.absoluteFilePath(name))) {
            setError(error, QStringLiteral("无法创建会话目录: %1")
                             .arg(QDir::toNativeSeparators(rootDir.absoluteFilePath(name))));
            return false;
        }
    }
    setError(error, QStringLiteral("无法创建会话目录: %1 (同名目录过多)")
                     .arg(QDir::toNativeSeparators(rootDir.absoluteFilePath(base))));
    return false;
}

bool writeJsonFileAtomically(const QString& path, const QJsonObject& obj, QString* error)
{
    QString why;
    if (!saveFileAtomically(path, QJsonDocument(obj).toJson(QJsonDocument::Indented), &why)) {
        setError(error, QStringLiteral("无法写入 %1: %2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    return true;
}

QString expandStorageDir(const QString& dir)
{
    QString d = dir.trimmed();
    // "~/takes" becomes the home path followed by "/takes"; a path without the tilde is returned
    // trimmed but not cleaned.
    if (d.startsWith(QLatin1Char('~')))
        d = QDir::cleanPath(QDir::homePath() + d.mid(1));
    return d;
}

} // namespace orv
