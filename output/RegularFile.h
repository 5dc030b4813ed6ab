// Opening the files of a session for reading only when they are regular
// files: a FIFO, device or socket under a session file's name is refused at
// once (opening it for reading would block until a writer came). Free
// functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orv {

// path opened "rb", or null when it is missing, unreadable or not a regular
// file (then *outNotRegular is true).
std::FILE* openRegularFile(const QString& path, bool* outNotRegular = nullptr);

// The whole regular file, at most maxBytes of it; false as above.
bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, bool* outNotRegular = nullptr);

} // namespace orv
