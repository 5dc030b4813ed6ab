/*
 * Creates, lists and deletes one folder per user under the users root. All three operations apply
 * validateUserName(), so a name can't carry a path. Removal then checks the location twice, as
 * text and with links resolved, before deleting recursively.
 */
#include "UserStore.h"

#include "DataPaths.h"
#include "ErrorText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace orv {

namespace {

bool isStrictlyInside(const QString& path, const QString& root)
{
    // The trailing slash keeps siblings out: "/d/users2/a" starts with "/d/users" but not with
    // "/d/users/".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path != root && path.startsWith(prefix, Qt::CaseSensitive);
}

// Depth-first removal that never follows a link: a link (to a file or a
// folder, dangling or not) is unlinked itself.
bool removeTree(const QString& path)
{
    const QFileInfo info(path);
    // The link test comes first because isDir() follows links and would descend into the target.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A failed entry doesn't stop the loop; the rest is still deleted, and the folder itself
    // stays.
    bool ok = true;
    while (it.hasNext()) {
        if (!removeTree(it.next()))
            ok = false;
    }
    return ok && QDir().rmdir(path);
}

} // namespace

bool ensureUserDir(const QString& name, QString* error)
{
    if (!validateUserName(name, error))
        return false;
    const QString dir = userDirPath(name);
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
        setError(error, QStringLiteral("无法创建用户目录: %1").arg(dir));
        return false;
    }
    return true;
}

QStringList listUsers()
{
    const QDir root(usersRootPath());
    if (!root.exists())
        return {};
    QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // Compares code units, so "Zoe" sorts before "anna".
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    QStringList users;
    for (const QString& n : std::as_const(names)) {
        if (validateUserName(n, nullptr))
            users.append(n);
    }
    return users;
}

bool removeUserDir(const QString& name, QString* error)
{
    if (!validateUserName(name, error))
        return false;
    const QString root = QFileInfo(usersRootPath()).absoluteFilePath();
    const QString target = QFileInfo(joinPath(root, name)).absoluteFilePath();
    if (!isStrictlyInside(target, root)) {
        setError(error, QStringLiteral("非法用户路径"));
        return false;
    }
    // Tested before exists(), which follows links and would report a dangling one as missing,
    // hence as success.
    const QFileInfo info(target);
    // A linked user folder would make the removal reach wherever it points.
    if (info.isSymLink()) {
        setError(error, QStringLiteral("非法用户路径"));
        return false;
    }
    if (!info.exists())
        return true;
    // Both sides are resolved, so a users root that is itself reached through a link still matches
    // its own children.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalTarget = info.canonicalFilePath();
    if (canonicalRoot.isEmpty() || !isStrictlyInside(canonicalTarget, canonicalRoot)) {
        setError(error, QStringLiteral("非法用户路径"));
        return false;
    }
    if (!removeTree(target)) {
        setError(error, QStringLiteral("无法删除用户目录: %1").arg(target));
        return false;
    }
    return true;
}

} // namespace orv
