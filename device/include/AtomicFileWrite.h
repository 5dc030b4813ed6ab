// Replacing a file whole through QSaveFile, and believing it only once the
// bytes are there: the write is flushed and checked before the commit (Qt 6.4
// commits even after a failed flush, which would put an empty or cut file in
// place of the old one), and the file under its name is read back after it.
// Free function; any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace orv {

// Where saveFileAtomically() failed.
enum class SaveStep { Open, Write, Commit, Check };

// Writes bytes to path atomically. False with the reason (the file error, or
// what the check found) and the step that failed; the old file stays
// untouched unless the step is Check.
bool saveFileAtomically(const QString& path, const QByteArray& bytes, QString* reason = nullptr,
                        SaveStep* failedAt = nullptr);

} // namespace orv
