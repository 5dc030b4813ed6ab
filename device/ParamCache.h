// The host's cache of downloaded glove parameter blobs: one folder per main
// board, files "%1_%2_%3.param" holding a blob exactly as received (the sensor
// runtime reads them), each with a sidecar "<file>.crc" ("size=N crc=XXXXXXXX",
// the link CRC with initial value 1) written after it. A lookup uses only files
// whose sidecar matches, so a torn or foreign file is downloaded again instead
// of being handed to the runtime. Stateless free functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace orv {

// One downloaded blob.
struct ParamBlob {
    std::uint16_t status = 0;     // 0 = parameters delivered
    std::uint32_t dataSize = 0;
    QByteArray name;              // glove-supplied file name bytes (RX only), up to 50
    QByteArray data;
};

// "%1_%2_%3.param": kind ("TX"/"RX"), serial text, local time "yyMMddHHmm".
QString paramFileName(const QString& kind, const QString& serial);
// The blob's name when it is a usable plain file name, else defaultName.
QString paramNameFromHeader(const ParamBlob& blob, const QString& defaultName);
// Writes the blob atomically, then its sidecar. False (with error) when either
// write fails; outPath gets the absolute path on success.
bool saveParamFile(const QString& folder, const QString& fileName, const ParamBlob& blob, QString* outPath,
                   QString* error = nullptr);
// Newest (by name) non-empty file of that kind and serial whose sidecar
// matches; empty when none. Rejected files (torn, no sidecar) go to rejected.
QString findCachedParam(const QString& folder, const QString& kind, const QString& serial,
                        QStringList* rejected = nullptr);

QString paramSidecarPath(const QString& paramPath);
// True when the file's size and CRC equal its sidecar's.
bool verifyCachedParam(const QString& paramPath);

} // namespace orv
