// The user store under the data root: the three folder operations (create,
// list, remove) on names that pass UserName.h. Stateless free functions; any thread.
#pragma once

#include "UserName.h"

#include <QString>
#include <QStringList>

namespace orv {

// Creates the user's folder (and the users root). An existing folder is success.
bool ensureUserDir(const QString& name, QString* error = nullptr);

// Valid user folder names, sorted case-sensitively; empty without a users root.
QStringList listUsers();

// Removes the user's folder, never anything outside the users root: a folder
// that is a symbolic link or resolves elsewhere is refused, and links inside
// are removed as links. A missing folder is success.
bool removeUserDir(const QString& name, QString* error = nullptr);

} // namespace orv
