// The rule for user names (what may name a folder under the users root).
// Stateless; any thread.
#pragma once

#include <QString>

namespace orv {

inline constexpr int kMaxUserNameLength = 64;   // UTF-16 code units

// 1 to 64 code units, each a Unicode letter or number, "_" or "-".
// On failure *error (when given) gets "用户名为空", "用户名过长" or "非法用户名".
bool validateUserName(const QString& name, QString* error = nullptr);

} // namespace orv
