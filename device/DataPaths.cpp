/*
 * Works out where the program's data, factory files, models and user files lie. Environment
 * variables are consulted first, then the folder of the executable, and the other paths are joined
 * onto those roots. Nothing is cached or created here, so each call reflects the current
 * environment and file system. An empty string means that no path could be given.
 */
#include "DataPaths.h"

#include "UserName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orv {

namespace {

QString envValue(const char* name)
{
    return qEnvironmentVariable(name);
}

QString absoluteOf(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

// An absolute name wins over the folder, and an empty folder yields the name alone. Both "/a" and
// "/a/" with "b" give "/a/b".
QString joinPath(const QString& folder, const QString& name)
{
    if (QDir::isAbsolutePath(name) || folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString appDirPath()
{
    // Qt can tell the application folder only once the application object exists. Earlier calls
    // read the Linux link to the running executable, and the working directory is the last resort.
    if (QCoreApplication::instance())
        return QDir(QCoreApplication::applicationDirPath()).absolutePath();
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    return QDir::currentPath();
}

QString dataRootPath()
{
    const QString explicitRoot = envValue("ORVELLE_DATA_ROOT");
    if (!explicitRoot.isEmpty())
        return absoluteOf(explicitRoot);
    // An AppImage runs from a temporary read-only mount, so its data goes beside the image file:
    // /opt/x.AppImage gives /opt/Orvelle.Data.
    const QString appImage = envValue("APPIMAGE");
    if (!appImage.isEmpty())
        return joinPath(QFileInfo(appImage).absolutePath(), QStringLiteral("Orvelle.Data"));
    return appDirPath();
}

QString usersRootPath()
{
    return joinPath(dataRootPath(), QStringLiteral("assets/users"));
}

QString paramRootPath()
{
    return joinPath(dataRootPath(), QStringLiteral("param"));
}

QString bodyIkDumpFolderPath()
{
    return joinPath(dataRootPath(), QStringLiteral("body_ik_dumps"));
}

// Factory files come with the program, so without the override they are looked up beside the
// executable and do not follow the data root.
QString factoryRootPath()
{
    const QString explicitRoot = envValue("ORVELLE_FACTORY_ROOT");
    if (!explicitRoot.isEmpty())
        return absoluteOf(explicitRoot);
    return joinPath(appDirPath(), QStringLiteral("assets/factory"));
}

QString calibGuidePath(const QString& relativeName)
{
    if (relativeName.isEmpty())
        return QString();
    return joinPath(factoryRootPath(), QStringLiteral("calib_guide/") + relativeName);
}

QString mlpFolderPath()
{
    return joinPath(appDirPath(), QStringLiteral("mlp"));
}

// Looks in the start folder and then in up to seven parents. From /opt/app/bin, "web/x.glb" is
// tried there, then under /opt/app, /opt and the root. If nothing is found the path under the
// start folder is returned, so a result does not prove that the file exists.
QString findAssetPathFrom(const QString& startFolder, const QString& relativePath)
{
    const QString start = QDir(startFolder).absolutePath();
    QString folder = start;
    for (int i = 0; i < 8; ++i) {
        const QString candidate = joinPath(folder, relativePath);
        if (QFileInfo::exists(candidate))
            return absoluteOf(candidate);
        // The root folder is its own parent, which ends the climb early.
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return joinPath(start, relativePath);
}

QString findAssetPath(const QString& relativePath)
{
    return findAssetPathFrom(appDirPath(), relativePath);
}

// Any style other than "bone" or "real" gets the SK_hand9 model, so an unknown style still yields
// a path.
QString handModelRelativePath(HandId hand, const QString& handStyle)
{
    const bool left = hand == Left;
    if (handStyle == QLatin1String("bone"))
        return left ? QStringLiteral("web/SK_Skeleton/SK_Skeleton_hand_l.glb")
                    : QStringLiteral("web/SK_Skeleton/SK_Skeleton_hand_r.glb");
    if (handStyle == QLatin1String("real"))
        return left ? QStringLiteral("web/写实手_新/SK_hand10_2_l.glb")
                    : QStringLiteral("web/写实手_新/SK_hand10_2_r.glb");
    return left ? QStringLiteral("web/SK_hand9/SK_hand9_l.glb") : QStringLiteral("web/SK_hand9/SK_hand9_r.glb");
}

QString robotModelRelativePath()
{
    return QStringLiteral("web/SK_robot_4.glb");
}

QString handModelPath(HandId hand, const QString& handStyle)
{
    return findAssetPath(handModelRelativePath(hand, handStyle));
}

QString robotModelPath()
{
    return findAssetPath(robotModelRelativePath());
}

// Known styles pass unchanged and everything else, including an empty string, becomes "debug".
QString normalizeVizStyle(const QString& style)
{
    if (isModelStyle(style) || isCapsuleStyle(style))
        return style;
    return QStringLiteral("debug");
}

bool isModelStyle(const QString& style)
{
    return style == QLatin1String("mesh") || style == QLatin1String("bone") || style == QLatin1String("real");
}

bool isCapsuleStyle(const QString& style)
{
    return style == QLatin1String("capsule");
}

// A name that validateUserName() refuses gives an empty path, and the profile and slot functions
// below pass that on.
QString userDirPath(const QString& userName)
{
    if (!validateUserName(userName, nullptr))
        return QString();
    return joinPath(usersRootPath(), userName);
}

QString profilePath(HandId hand, const QString& userName)
{
    const QString dir = userDirPath(userName);
    // Joining onto an empty folder would return the bare file name, a path relative to the working
    // directory, so the empty case has to stop here.
    if (dir.isEmpty())
        return QString();
    return joinPath(dir, QStringLiteral("hand_profile_%1.bin").arg(handSuffix(hand)));
}

QString legacyTomlPath(HandId hand, const QString& userName)
{
    const QString dir = userDirPath(userName);
    if (dir.isEmpty())
        return QString();
    return joinPath(dir, QStringLiteral("hand_calibration_%1.toml").arg(handSuffix(hand)));
}

// Unlike profilePath(), this gives a path only when a regular file is there; a folder of that name
// does not count.
QString existingProfilePath(HandId hand, const QString& userName)
{
    const QString path = profilePath(hand, userName);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    return path;
}

QString calibSlotDir(HandId hand, const QString& userName)
{
    const QString dir = userDirPath(userName);
    if (dir.isEmpty())
        return QString();
    return joinPath(dir, QStringLiteral("calib_slot/") + handSuffix(hand));
}

QString calibSlotFile(HandId hand, const QString& userName, const QString& gesture)
{
    const QString dir = calibSlotDir(hand, userName);
    if (dir.isEmpty())
        return QString();
    return joinPath(dir, gesture + QStringLiteral(".npz"));
}

// Makes the path absolute and encodes it the way Qt encodes file names, for interfaces that take
// bytes. An empty path stays empty, so "no path" is still recognisable.
QByteArray toNativeFileName(const QString& path)
{
    if (path.isEmpty())
        return QByteArray();
    return QFile::encodeName(QDir::toNativeSeparators(absoluteOf(path)));
}

} // namespace orv
