// Where the program keeps and finds its files: data root, users, parameter
// cache, factory assets, per-user profiles and takes, model files. Stateless
// free functions that read the environment on every call; any thread.
#pragma once

#include "HandId.h"

#include <QByteArray>
#include <QString>

namespace orv {

// "ORVELLE_DATA_ROOT" (absolute), else "Orvelle.Data" beside the file named by
// "APPIMAGE", else the application folder. Not created here.
QString dataRootPath();
// Absolute folder of the running executable.
QString appDirPath();
QString usersRootPath();   // data root / "assets/users"
QString paramRootPath();   // data root / "param"
// data root / "body_ik_dumps": written, so never beside an installed executable.
QString bodyIkDumpFolderPath();
// "ORVELLE_FACTORY_ROOT" (absolute), else application folder / "assets/factory".
QString factoryRootPath();
// Factory root / "calib_guide/" + name; empty for an empty name.
QString calibGuidePath(const QString& relativeName);
// The sensor runtime's model folder: application folder / "mlp".
QString mlpFolderPath();

// First existing candidate in the application folder and up to seven of its
// ancestors, else the application folder joined with the path.
QString findAssetPath(const QString& relativePath);
// The same search starting from another folder (the seam tests use).
QString findAssetPathFrom(const QString& startFolder, const QString& relativePath);

// Model files by style, "web/..." relative to a model root; the two below
// find them with findAssetPath.
QString handModelRelativePath(HandId hand, const QString& handStyle);
QString robotModelRelativePath();
QString handModelPath(HandId hand, const QString& handStyle);
QString robotModelPath();

// Exact, case-sensitive style names.
QString normalizeVizStyle(const QString& style);   // unknown styles become "debug"
bool isModelStyle(const QString& style);            // "mesh", "bone", "real"
bool isCapsuleStyle(const QString& style);          // "capsule"

// Per-user files; empty text for an invalid user name.
QString userDirPath(const QString& userName);
QString profilePath(HandId hand, const QString& userName);
QString legacyTomlPath(HandId hand, const QString& userName);
QString existingProfilePath(HandId hand, const QString& userName);
QString calibSlotDir(HandId hand, const QString& userName);
QString calibSlotFile(HandId hand, const QString& userName, const QString& gesture);

// Absolute path, native separators, in the file-name encoding: what the
// native libraries get as a file name.
QByteArray toNativeFileName(const QString& path);

// One "/" between folder and name; an absolute name replaces the folder.
// No cleaning of "." or "..".
QString joinPath(const QString& folder, const QString& name);

} // namespace orv
