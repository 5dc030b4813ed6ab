/*
 * Checks a user name in order of emptiness, length and characters, and reports the first rule
 * broken.
 */
#include "UserName.h"

#include "ErrorText.h"

#include <algorithm>

namespace orv {

namespace {

// Tests one UTF-16 unit at a time, so characters stored as surrogate pairs are refused, even
// letters.
bool isAllowedChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
}

} // namespace

bool validateUserName(const QString& name, QString* error)
{
    // Must be tested separately, since all_of accepts an empty range.
    if (name.isEmpty()) {
        setError(error, QStringLiteral("用户名为空"));
        return false;
    }
    if (name.size() > kMaxUserNameLength) {
        setError(error, QStringLiteral("用户名过长"));
        return false;
    }
    const bool separatorOrDots = name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(0)) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String(".."));
    if (separatorOrDots || !std::all_of(name.cbegin(), name.cend(), isAllowedChar)) {
        setError(error, QStringLiteral("非法用户名"));
        return false;
    }
    return true;
}

} // namespace orv
