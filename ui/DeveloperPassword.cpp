/*
 * Stores and checks a password kept in QSettings as salted PBKDF2 text. check reads the stored
 * value, matches compares it with the entry, and a value still held as plain text is replaced by
 * its hash after the first successful entry. The stored text has four fields joined by '$':
 * prefix, iterations, salt and key.
 */
#include "DeveloperPassword.h"

#include "SettingsKeys.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

namespace orv {

const char* const DeveloperPassword::kKey = key::kDeveloperPassword;

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray derive(const QString& plain, const QByteArray& salt, int iterations, int bytes)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, plain.toUtf8(), salt, iterations,
                                              static_cast<quint64>(bytes));
}

} // namespace

bool DeveloperPassword::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Different lengths end at once; for equal lengths the loop visits each byte and collects
    // differences in diff, so its length does not depend on where the first mismatch is.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString DeveloperPassword::hash(const QString& plain, int iterations)
{
    QByteArray salt(kSaltBytes, '\0');
    // A fresh salt per call makes the same password give a different text each time.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = derive(plain, salt, iterations, kHashBytes);
    // Base64 contains no '$', so matches can split the text back into exactly four parts.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kPrefix)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool DeveloperPassword::isHashText(const QString& stored)
{
    return stored.startsWith(kPrefix + QLatin1Char('$'));
}

bool DeveloperPassword::matches(const QString& stored, const QString& entered)
{
    if (stored.isEmpty())
        return false;
    if (!isHashText(stored))
        return constantTimeEquals(stored.toUtf8(), entered.toUtf8());
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound limits how long a damaged or edited setting can keep the derivation running.
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto want = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !want || salt.decoded.isEmpty() || want.decoded.isEmpty() || want.decoded.size() > 64)
        return false;
    // The key is derived at the stored key's length, 1 to 64 bytes, so the sizes agree whatever
    // length was saved.
    return constantTimeEquals(derive(entered, salt.decoded, iterations, static_cast<int>(want.decoded.size())),
                              want.decoded);
}

DevPasswordCheck DeveloperPassword::check(QSettings& settings, const QString& entered)
{
    const QString stored = settings.value(QLatin1String(kKey)).toString();
    if (stored.isEmpty())
        return DevPasswordCheck::NotSet;
    if (!matches(stored, entered))
        return DevPasswordCheck::Wrong;
    if (!isHashText(stored)) {
        // Reached only after a match, so the entry equals the stored plain text.
        settings.setValue(QLatin1String(kKey), hash(entered));
        settings.sync();
    }
    return DevPasswordCheck::Accepted;
}

} // namespace orv
