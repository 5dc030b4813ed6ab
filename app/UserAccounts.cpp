/*
 * Prepares and completes a login, remembers the last user and removes users. prepareLogin comes
 * first, since completeLogin neither validates the name nor creates the folder.
 */
#include "UserAccounts.h"

#include "ErrorText.h"
#include "HandId.h"
#include "ProfileStore.h"
#include "StateSettings.h"
#include "UserName.h"
#include "UserStore.h"

#include <QSettings>

namespace orv {

// The name is validated before it is used for a folder; an invalid one creates nothing.
bool UserAccounts::prepareLogin(const QString& name, QString* error)
{
    return validateUserName(name, error) && ensureUserDir(name, error);
}

void UserAccounts::completeLogin(const QString& name)
{
    {
        QSettings settings;
        // The inner scope ends the QSettings object, which flushes the name before the migration
        // starts.
        settings.setValue(QLatin1String(key::kLastUser), name);
    }
    for (int hand = 0; hand < 2; ++hand)
        migrateLegacyCalibToml(handFromInt(hand), name);
}

bool UserAccounts::remove(const QString& name, bool anyoneLoggedIn, bool busy, QString* error)
{
    if (anyoneLoggedIn)
        return failWith(error, QStringLiteral("请先退出登录"));
    if (busy)
        return failWith(error, QStringLiteral("请先停止当前操作"));
    if (!removeUserDir(name, error))
        return false;
    // Reached only after the folder is gone, so a failed removal leaves the remembered name alone.
    QSettings settings;
    if (settings.value(QLatin1String(key::kLastUser)).toString().trimmed() == name)
        settings.remove(QLatin1String(key::kLastUser));
    return true;
}

QString UserAccounts::lastUserName()
{
    QSettings settings;
    return settings.value(QLatin1String(key::kLastUser)).toString().trimmed();
}

} // namespace orv
