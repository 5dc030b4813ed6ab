// The program's users as the login sees them: the checks and folder of a
// login, the remembered last user, the legacy calibration files moved into
// the profiles on login, and the removal of a user with its refusals.
//
// Thread: GUI thread (reads and writes the settings file).
#pragma once

#include <QString>

namespace orv {

class UserAccounts {
public:
    // A valid name whose folder exists or was made.
    static bool prepareLogin(const QString& name, QString* error = nullptr);
    // The user is logged in: remembered as the last user, and the user's
    // legacy calibration files become profiles.
    static void completeLogin(const QString& name);
    // Deletes the user's folder and forgets the name if it was the last
    // user; refused while anyone is logged in or the program is busy (a
    // session, a calibration, a playback).
    static bool remove(const QString& name, bool anyoneLoggedIn, bool busy, QString* error = nullptr);
    static QString lastUserName();
};

} // namespace orv
