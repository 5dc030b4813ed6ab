// The developer password gate's store: "developer/password" holds a salted
// PBKDF2-SHA256 hash "pbkdf2-sha256$ITERATIONS$SALT$HASH" (base64). Entries
// are compared in constant time; a plain value found there is accepted once
// and replaced by its hash. The password is never logged or shown.
// GUI thread (or a tool's main thread).
#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace orv {

enum class DevPasswordCheck {
    Accepted,
    Wrong,
    NotSet,   // no or an empty setting: every entry is refused
};

struct DeveloperPassword {
    static constexpr int kDefaultIterations = 100000;
    static constexpr int kMaxIterations = 10000000;   // a stored count above this is refused, not run
    static const char* const kKey;

    // A new hash text with a random 16-byte salt.
    static QString hash(const QString& plain, int iterations = kDefaultIterations);
    // Whether entered matches stored (hash text or plain); false for anything malformed.
    static bool matches(const QString& stored, const QString& entered);
    static bool isHashText(const QString& stored);
    // Checks against the settings; an accepted plain value is rewritten as its hash.
    static DevPasswordCheck check(QSettings& settings, const QString& entered);
    // Equal length and bytes, in time that depends only on the lengths.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};

} // namespace orv
