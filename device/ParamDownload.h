// Downloading a glove's decoupling parameters (one TX blob, one RX blob per
// sensor channel) over the glove link into the parameter cache, and the pure
// decoders of the two download replies. Runs on the hand worker thread, which
// owns the port; blocks it for at most the exchanges' time-outs, and for a
// few milliseconds once a stop is asked for or the line hangs up.
#pragma once

#include "HandId.h"
#include "LinkAbort.h"
#include "ParamCache.h"
#include "VersionReply.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

class QIODevice;

namespace orv {

inline constexpr std::uint32_t kTxDefaultMaxBytes = 32504;
// Whatever a glove announces, a TX blob above this is refused.
inline constexpr std::uint32_t kTxHardMaxBytes = 1u << 20;
inline constexpr std::uint32_t kTxChunkBytes = 1024;
inline constexpr std::uint32_t kRxMaxBytes = 16384;
inline constexpr int kRxChannels = 6;

struct ParamSet {
    VersionReply versionReply{};
    QString txPath;
    QString rxPaths[kRxChannels];
    int activeChannelCount = 0;
    HandId hand = Left;   // as the glove reports it

    // For the sensor runtime: TX, then RX of channels 0.. up to the highest of
    // 0..4 with a path (empty texts between); channel 5, when present, padded
    // to element 6.
    QStringList paths() const;
};

// Reply to command 30200 (whole frame, at least 22 bytes).
struct TxParamHeader {
    std::uint8_t status = 0;          // low 4 bits of payload byte 0
    std::uint32_t total = 0;
    std::uint32_t crc = 0;
    std::uint32_t maxAccepted = 0;    // header field, 0 when absent
};
bool decodeTxParamHeader(std::span<const std::uint8_t> frame, TxParamHeader* out);
// Largest TX size the host takes for that header.
std::uint32_t txAcceptedMax(const TxParamHeader& header);

// Reply to command 30230 + c (whole frame); data points into the frame.
struct RxParamReply {
    std::uint16_t status = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    char name[51] = {};               // zero-terminated
    std::span<const std::uint8_t> data;   // empty unless status 0 and the checks pass
};
// False when the frame breaks the size rules; a status other than 0 is a good
// reply without data. With status 0 also false on a bad length or CRC.
bool decodeRxParamReply(std::span<const std::uint8_t> frame, RxParamReply* out);

using ParamProgress = std::function<void(const QString&)>;

// Waits of one download run; the defaults are the glove's. Tests shorten them.
struct ParamTimeouts {
    int versionMs = 1500;
    int retrySleepMs = 200;
    int txHeaderMs = 8000;
    int txChunkMs = 5000;
    int rxMs = 12000;
};

// Pause, identify, TX from cache or glove, RX per channel. True when at least
// one RX channel has a file; *set stays reset on failure. Texts as the user
// sees them go to progress and error. A set cancel flag (written on another
// thread) or a hang-up ends whatever wait runs within milliseconds, with
// "已取消" or "手套断开" and *outLineLost (optional) set for the hang-up; only
// complete, checked blobs are ever saved.
bool downloadParams(QIODevice* port, ParamSet* set, QString* error, const ParamProgress& progress,
                    const std::atomic<bool>* cancel, const ParamTimeouts& timeouts = {},
                    bool* outLineLost = nullptr);
// Channel `channel` again from the glove, whatever the cache holds: the runtime
// refused the cached file (another channel's, or content it cannot use). The
// refused file is kept beside the cache as "<name>.rejected" so no lookup
// finds it again; the fresh blob goes into set->rxPaths[channel]. False with
// a text when the glove does not deliver or the file cannot be saved.
bool redownloadRxChannel(QIODevice* port, ParamSet* set, int channel, QString* error, const ParamTimeouts& timeouts = {},
                         LinkAbort* abort = nullptr);
// An abort ends the header wait, the chunk loop and any chunk's wait.
bool downloadTxParams(QIODevice* port, ParamBlob* out, int headerTimeoutMs, int chunkTimeoutMs = 5000,
                      LinkAbort* abort = nullptr);
bool downloadRxParams(QIODevice* port, int channel, ParamBlob* out, int timeoutMs, LinkAbort* abort = nullptr);

// A file name no other channel of this run has taken: the header's name, else
// the default name, else the default name with the channel number. A header
// name shaped like another cache entry ("TX_..." or another node's "RX_UID_")
// or like a sidecar is not taken: that entry's lookup would be misled later.
QString uniqueRxFileName(const QString& headerName, const QString& defaultName, int channel,
                         const QStringList& takenNames);

} // namespace orv
