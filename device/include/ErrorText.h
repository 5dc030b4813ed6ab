// The error half of the `bool f(..., QString* error = nullptr)` convention:
// one setter for every library above platform/. Any thread.
#pragma once

#include <QString>

namespace orv {

// Writes text to *error when the caller asked for it.
inline void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The same for early returns: sets the text and answers false.
inline bool failWith(QString* error, const QString& text)
{
    setError(error, text);
    return false;
}

} // namespace orv
