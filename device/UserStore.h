// The user store under the data root: user-name rules and the three folder
// operations (create, list, remove). Stateless free functions; any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace orv {

inline constexpr int kMaxUserNameLength = 64;   // UTF-16 code units

// 1 to 64 code units, each a Unicode letter or number, "_" or "-".
// On failure *error (when given) gets "用户名为空", "用户名过长" or "非法用户名".
bool validateUserName(const QString& name, QString* error = nullptr);

// Creates the user's folder (and the users root). An existing folder is success.
bool ensureUserDir(const QString& name, QString* error = nullptr);

// Valid user folder names, sorted case-sensitively; empty without a users root.
QStringList listUsers();

// Removes the user's folder, never anything outside the users root: a folder
// that is a symbolic link or resolves elsewhere is refused, and links inside
// are removed as links. A missing folder is success.
bool removeUserDir(const QString& name, QString* error = nullptr);

} // namespace orv
