// Session folders and manifests of the CSV and BVH recorders: a new folder per
// recording named by its local start time, never one that already exists, and
// session.json written atomically. Free functions; called on writer threads.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace orv {

// Creates storageDir (with parents) and in it a new folder named
// "yyyyMMdd_HHmmss" of startedAt. When that name is taken (a second recording
// in the same second, or the other recorder's folder) the name gets "_2",
// "_3", … so no recording ever writes into another's folder. On success
// *outPath is the absolute folder path. Errors are Chinese texts.
bool createSessionFolder(const QString& storageDir, const QDateTime& startedAt, QString* outPath,
                         QString* error);

// Writes obj as indented JSON to path atomically (write then rename).
bool writeJsonFileAtomically(const QString& path, const QJsonObject& obj, QString* error);

// Trims dir and replaces a leading "~" by the home folder (then cleans the path).
QString expandStorageDir(const QString& dir);

} // namespace orv
