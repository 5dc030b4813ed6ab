/*
 * Locates the QSettings file, narrows its permissions to the owner and loads the output settings
 * from it. The functions share no state: each one builds its own default QSettings, so they agree
 * on a file only while the organization and application names stay the same.
 */
#include "SettingsStore.h"

#include "DataPaths.h"
#include "ErrorText.h"
#include "OutputCoordinator.h"
#include "UdpDatagrams.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

// The path follows from the organization and application names, so those must be set before the
// first call.
QString settingsFilePath()
{
    return QSettings().fileName();
}

bool secureSettingsFile(QString* error)
{
    const QString path = settingsFilePath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("无法创建设置目录: %1").arg(dir));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // O_CREAT with 0600 so a fresh file is never readable by others, not even
    // for a moment; an existing one is narrowed below.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, QStringLiteral("无法打开设置文件: %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // The mode given to open counts only on creation. An existing file with 0644 becomes 0600
    // here, and its content survives because O_TRUNC is not used.
    const int rc = ::fchmod(fd, 0600);
    // close may overwrite errno, so the fchmod result is kept for the message.
    const int savedErrno = errno;
    ::close(fd);
    if (rc != 0) {
        setError(error, QStringLiteral("无法设置设置文件权限: %1 (%2)")
                         .arg(path, QString::fromLocal8Bit(std::strerror(savedErrno))));
        return false;
    }
    return true;
}

OutputSettings loadOutputSettings()
{
    OutputSettings out;
    QSettings s;
    out.targetIp = s.value(key::kUdpTargetIp, QLatin1String(kDefaultUdpTargetIp)).toString();
    out.targetPort = s.value(key::kUdpTargetPort, kDefaultUdpTargetPort).toInt();
    const int mode = s.value(key::kUdpMode, kDefaultUdpMode).toInt();
    // The round trip through the enum means the struct holds a mode that udpStreamModeFromInt
    // returned, not the raw stored number.
    out.udpMode = int(udpStreamModeFromInt(mode));
    // The coordinate frame and send rate are no longer read: their old keys are deleted and fixed
    // values used.
    s.remove(key::kExportCoordFrameLegacy);
    out.coordFrame = 1;
    s.remove(key::kUdpSendHzLegacy);
    out.sendHz = kDefaultSendHz;
    out.storageDirectory = s.value(key::kStorageDirectory, dataRootPath()).toString();
    const int format = s.value(key::kRecordFileFormat, kRecordFormatCsv).toInt();
    out.recordFileFormat = format == kRecordFormatBvh ? kRecordFormatBvh : kRecordFormatCsv;
    return out;
}

} // namespace orv
