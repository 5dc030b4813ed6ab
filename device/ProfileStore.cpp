#include "ProfileStore.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "ProfileFileLock.h"

#include "hand_ik.h"

#include <QFile>

#include <climits>
#include <vector>

namespace orv {

namespace {

constexpr char kProfileMagic[] = "OVP1";
// Length query and read of a binary profile, tried again when a writer replaced
// the file between the two.
constexpr int kReadAttempts = 5;

// Caller holds the profile's lock.
bool writeBinaryProfileLocked(const QString& path, const QString& text, QString* error)
{
    const QByteArray native = toNativeFileName(path);
    const QByteArray utf8 = text.toUtf8();
    if (ov_ik_write_profile(native.constData(), utf8.constData()) != 0) {
        setError(error, QStringLiteral("无法写入标定档案: %1").arg(path));
        return false;
    }
    return true;
}

} // namespace

bool loadProfileText(const QString& path, QString* text, QString* error)
{
    if (!text) {
        setError(error, QStringLiteral("toml 为空"));
        return false;
    }
    // No lock: the library replaces a profile by renaming a finished file, so a
    // reader always sees a whole one. Taking the lock here would stall a hand
    // worker rebuilding its IK while the GUI thread holds it for an edit and
    // waits for that rebuild.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("无法打开 %1").arg(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    if (bytes.size() < 4 || !bytes.startsWith(kProfileMagic)) {
        *text = QString::fromUtf8(bytes);
        return true;
    }

    const QByteArray native = toNativeFileName(path);
    for (int attempt = 0;; ++attempt) {
        const int length = ov_ik_read_profile(native.constData(), nullptr, 0);
        if (length < 0 || length == INT_MAX) {
            setError(error, QStringLiteral("标定档案校验失败: %1").arg(path));
            return false;
        }
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
        const int read = ov_ik_read_profile(native.constData(), buffer.data(), length + 1);
        if (read >= 0) {
            // A shorter file renamed in between was read whole, terminator included.
            *text = QString::fromUtf8(buffer.data(), read < length ? read : length);
            return true;
        }
        // A longer file renamed in between does not fit: measure it again.
        if (attempt + 1 >= kReadAttempts) {
            setError(error, QStringLiteral("标定档案读取失败: %1").arg(path));
            return false;
        }
    }
}

bool saveProfileText(const QString& path, const QString& text, QString* error)
{
    const ProfileFileLock lock(path);
    return writeBinaryProfileLocked(path, text, error);
}

QString profileProblem(const QString& path)
{
    QString text, why;
    BoneLengths bones;
    AlongBoneMinimums minimums;
    if (!loadProfileText(path, &text, &why) || !parseBoneLengths(text, &bones, &minimums, &why)
        || !validateBoneLengths(bones, minimums, &why) || !validateFingerExtras(text, &why))
        return why;
    return {};
}

bool loadDefaultCalibToml(HandId hand, QString* text, QString* error)
{
    if (!text) {
        setError(error, QStringLiteral("toml 为空"));
        return false;
    }
    const char* seed = ov_ik_embedded_seed_toml(hand != Left ? 1 : 0);
    if (!seed || !*seed) {
        setError(error, QStringLiteral("无法加载默认标定"));
        return false;
    }
    *text = QString::fromUtf8(seed);
    return true;
}

bool migrateLegacyCalibToml(HandId hand, const QString& userName, QString* error)
{
    const QString binaryPath = profilePath(hand, userName);
    const QString legacyPath = legacyTomlPath(hand, userName);
    if (binaryPath.isEmpty() || legacyPath.isEmpty())
        return true;

    // Nothing to do is the usual case and needs no lock (a worker rebuilding its
    // IK gets here while the GUI thread may hold it, waiting for that rebuild).
    if (QFile::exists(binaryPath) || !QFile::exists(legacyPath))
        return true;
    // Login (GUI thread) and an IK rebuild (worker thread) may both convert:
    // the check, the conversion and the deletion happen as one step.
    const ProfileFileLock lock(binaryPath);
    if (QFile::exists(binaryPath) || !QFile::exists(legacyPath))
        return true;

    QString text;
    if (!loadProfileText(legacyPath, &text, error))
        return false;
    if (!writeBinaryProfileLocked(binaryPath, text, error))
        return false; // the legacy file stays for the next try
    QFile::remove(legacyPath);
    return true;
}

bool editProfileText(const QString& path, const ProfileTextEdit& edit, QString* error)
{
    const ProfileFileLock lock(path);
    QString text;
    if (!loadProfileText(path, &text, error))
        return false;
    if (edit && !edit(&text, error))
        return false;
    return writeBinaryProfileLocked(path, text, error);
}

} // namespace orv
