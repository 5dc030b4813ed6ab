/*
 * Stores parameter blobs on disk and finds them again by kind and serial. saveParamFile sends blob
 * and sidecar through the same atomic write, and findCachedParam walks the matching names
 * backwards until verifyCachedParam accepts one. sidecarText and the pattern in verifyCachedParam
 * describe the same line, so they must change together, or saved files would be refused.
 */
#include "ParamCache.h"

#include "AtomicFileWrite.h"
#include "Crc32.h"
#include "ErrorText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace orv {
namespace {

constexpr qint64 kMaxSidecarBytes = 256;
constexpr qint64 kMaxCachedBlobBytes = 1 << 20;   // never larger than a download may be

std::uint32_t blobCrc(const QByteArray& data)
{
    // Start value 1 is also what the download checks use; another value would make existing
    // sidecars mismatch.
    return wire::frameCrc32(reinterpret_cast<const std::uint8_t*>(data.constData()),
                            static_cast<std::size_t>(data.size()), 1);
}

QByteArray sidecarText(const QByteArray& data)
{
    // Padded to eight upper-case digits because the verifying pattern accepts nothing else: 0xAB12
    // becomes 0000AB12.
    const QString hex = QStringLiteral("%1").arg(blobCrc(data), 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("size=%1 crc=%2\n").arg(data.size()).arg(hex).toLatin1();
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QString why;
    SaveStep step = SaveStep::Open;
    if (saveFileAtomically(path, bytes, &why, &step))
        return true;
    const QString text = step == SaveStep::Open ? QStringLiteral("无法写入 %1: %2")
        : step == SaveStep::Commit              ? QStringLiteral("commit 失败 %1: %2")
                                                : QStringLiteral("写入不完整 %1: %2");
    // One arg call fills both places, so a %1 or %2 inside the path is not mistaken for a
    // placeholder.
    setError(error, text.arg(path, why));
    return false;
}

} // namespace

QString paramFileName(const QString& kind, const QString& serial)
{
    // The time fields run from year down to minute, so names of one kind and serial sort by age.
    // Two names made within the same minute are equal.
    return QStringLiteral("%1_%2_%3.param")
        .arg(kind, serial, QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmm")));
}

QString paramNameFromHeader(const ParamBlob& blob, const QString& defaultName)
{
    QByteArray bytes = blob.name.left(51);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString name = QString::fromLocal8Bit(bytes).trimmed();
    // A name with a path separator or colon, or a bare dot name, could lead out of the cache
    // folder, so the default replaces it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return defaultName;
    return name;
}

QString paramSidecarPath(const QString& paramPath) { return paramPath + QStringLiteral(".crc"); }

bool saveParamFile(const QString& folder, const QString& fileName, const ParamBlob& blob, QString* outPath,
                   QString* error)
{
    const QString path = QFileInfo(QDir(folder).filePath(fileName)).absoluteFilePath();
    // Blob first: a crash between the two leaves a blob whose sidecar is
    // missing or stale, which the lookup refuses.
    if (!writeAtomically(path, blob.data, error))
        return false;
    if (!writeAtomically(paramSidecarPath(path), sidecarText(blob.data), error))
        return false;
    if (outPath)
        *outPath = path;
    return true;
}

bool verifyCachedParam(const QString& paramPath)
{
    QFile side(paramSidecarPath(paramPath));
    if (!side.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = side.read(kMaxSidecarBytes);
    static const QRegularExpression re(QStringLiteral("^size=(\\d+) crc=([0-9A-F]{8})\\s*$"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const qint64 size = m.captured(1).toLongLong(&ok);
    // The limit is checked before the blob is opened, so the readAll below is not asked for more
    // than 1 MiB.
    if (!ok || size <= 0 || size > kMaxCachedBlobBytes)
        return false;
    const std::uint32_t crc = m.captured(2).toUInt(&ok, 16);
    if (!ok)
        return false;
    QFile blob(paramPath);
    if (!blob.open(QIODevice::ReadOnly) || blob.size() != size)
        return false;
    const QByteArray data = blob.readAll();
    return data.size() == size && blobCrc(data) == crc;
}

QString findCachedParam(const QString& folder, const QString& kind, const QString& serial, QStringList* rejected)
{
    if (serial.isEmpty())
        return {};
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("%1_%2_*.param").arg(kind, serial)},
                                                  QDir::Files, QDir::Name);
    // Backwards through the ascending name order: _2401020304 is tried before _2312312359. Empty
    // files are passed over without being reported.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        if (it->size() <= 0)
            continue;
        const QString path = it->absoluteFilePath();
        if (verifyCachedParam(path))
            return path;
        if (rejected)
            rejected->append(path);
    }
    return {};
}

} // namespace orv
