/*
 * Fetches a glove's calibration blobs over the serial link, or takes them from the cache, and
 * gathers their paths in a ParamSet. downloadParams runs the whole sequence: pause the stream, ask
 * for version and serials, then get the one TX file and an RX file per connected channel. TX is
 * required, while a failed RX channel is skipped as long as another one works. The two download
 * functions speak the wire protocol and hand back data that has passed its CRC; saving it is left
 * to their callers. redownloadRxChannel later replaces a single file, using the serials kept in
 * the set.
 */
#include "ParamDownload.h"

#include "DataPaths.h"
#include "GloveLink.h"
#include "WireBytes.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

namespace orv {
namespace {

constexpr int kVersionTries = 3;
// Each minimum frame is the payload its decoder needs plus 10 more bytes: 12 + 10 = 22, 16 + 10 =
// 26, 16 + 1 + 10 = 27 and 72 + 10 = 82.
constexpr std::size_t kTxHeaderMinFrame = 22;
constexpr std::size_t kTxHeaderWithMaxFrame = 26;
constexpr std::size_t kTxChunkMinFrame = 27;
constexpr std::size_t kTxChunkDataOffset = 16;   // within the payload
constexpr std::size_t kRxMinFrame = 82;
constexpr std::size_t kRxHead = 72;              // payload bytes before the data
constexpr std::size_t kRxNameOffset = 20;
constexpr std::size_t kRxNameBytes = 50;

// The span only views the array, so the array must outlive it and stay unmodified.
std::span<const std::uint8_t> bytesOf(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

// "KIND_SERIAL_" of a name the cache lookup would match, else empty. The
// lookup's wildcard ignores case, so this does too.
QString cacheSlotOf(const QString& fileName)
{
    // rx_00ab_2401.param gives RX_00AB_, while calib.param gives an empty string.
    static const QRegularExpression re(QStringLiteral("^((?:TX|RX)_[^_]*_).*\\.param$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(fileName);
    return m.hasMatch() ? m.captured(1).toUpper() : QString();
}

} // namespace

// Position tells the channel: index 0 is TX and index c + 1 is channel c. With only channels 0 and
// 2 present the list is TX, RX0, empty, RX2; with only channel 5 it is TX, five empty strings,
// RX5.
QStringList ParamSet::paths() const
{
    QStringList out{txPath};
    int highest = -1;
    for (int c = 0; c < 5; ++c)
        if (!rxPaths[c].isEmpty())
            highest = c;
    for (int c = 0; c <= highest; ++c)
        out.append(rxPaths[c]);
    if (!rxPaths[5].isEmpty()) {
        while (out.size() < 6)
            out.append(QString());
        out.append(rxPaths[5]);
    }
    return out;
}

bool decodeTxParamHeader(std::span<const std::uint8_t> frame, TxParamHeader* out)
{
    if (frame.size() < kTxHeaderMinFrame || !out)
        return false;
    const auto p = frame.subspan(CommandFrame::kHeaderSize);
    TxParamHeader h;
    h.status = p[0] & 0x0F;
    h.total = wire::readU32(p, 4);
    h.crc = wire::readU32(p, 8);
    // Frames of 22 to 25 bytes lack this field; 0 marks it absent, and txAcceptedMax then uses the
    // default.
    h.maxAccepted = frame.size() >= kTxHeaderWithMaxFrame ? wire::readU32(p, 12) : 0;
    *out = h;
    return true;
}

std::uint32_t txAcceptedMax(const TxParamHeader& header)
{
    // The announced limit is capped as well, so a glove cannot raise the allocation in
    // downloadTxParams beyond kTxHardMaxBytes.
    const std::uint32_t announced = header.maxAccepted == 0 ? kTxDefaultMaxBytes : header.maxAccepted;
    return std::min(announced, kTxHardMaxBytes);
}

bool decodeRxParamReply(std::span<const std::uint8_t> frame, RxParamReply* out)
{
    if (!out || frame.size() < kRxMinFrame)
        return false;
    // The fixed minimum above comes first so that the length field can be read; then the announced
    // length must fit into the bytes received.
    const std::size_t payloadLen = CommandFrame::payloadLength(frame);
    if (payloadLen < kRxHead || frame.size() < payloadLen + CommandFrame::kOverhead)
        return false;
    const auto p = frame.subspan(CommandFrame::kHeaderSize, payloadLen);
    RxParamReply r;
    r.status = wire::readU16(p, 0);
    r.length = wire::readU32(p, 8);
    r.crc = wire::readU32(p, 12);
    for (std::size_t i = 0; i < kRxNameBytes; ++i)
        r.name[i] = static_cast<char>(p[kRxNameOffset + i]);
    r.name[kRxNameBytes] = '\0';
    // A refusal still decodes successfully, with a name but no data, so callers must test status
    // as well as the result.
    if (r.status != 0) {
        *out = r;
        return true;
    }
    // The length is range-checked before it is used to cut the span: 1000 data bytes need a
    // payload of at least 72 + 1000 = 1072.
    if (r.length < 1 || r.length > kRxMaxBytes || payloadLen < kRxHead + r.length)
        return false;
    const auto data = p.subspan(kRxHead, r.length);
    if (wire::frameCrc32(data.data(), data.size(), 1) != r.crc)
        return false;
    // A view into frame, not a copy; the reply is valid only while the frame's bytes live.
    r.data = data;
    *out = r;
    return true;
}

bool downloadTxParams(QIODevice* port, ParamBlob* out, int headerTimeoutMs, int chunkTimeoutMs, LinkAbort* abort)
{
    if (!port || !out)
        return false;
    *out = ParamBlob{};
    const QByteArray headerFrame = requestCommandFrame(port, kCmdTxParamHeader, QByteArray(), kCmdTxParamHeader,
                                                       headerTimeoutMs, nullptr, abort);
    TxParamHeader header;
    if (!decodeTxParamHeader(bytesOf(headerFrame), &header))
        return false;
    // Kept even when the function fails later, so that downloadParams can report the glove's
    // status code.
    out->status = header.status;
    if (header.status != 0 || header.total == 0 || header.total > txAcceptedMax(header))
        return false;

    QByteArray data;
    data.reserve(static_cast<qsizetype>(header.total));
    std::uint32_t offset = 0;
    while (offset < header.total) {
        if (abort && abort->aborted())
            return false;
        // The last request shrinks to what is left, so it does not ask past the end.
        const std::uint32_t count = std::min(header.total - offset, kTxChunkBytes);
        std::uint8_t ask[8] = {};
        wire::writeU32(ask, offset);
        wire::writeU16(ask + 4, static_cast<std::uint16_t>(count));
        const QByteArray request(reinterpret_cast<const char*>(ask), sizeof ask);
        const QByteArray reply = requestCommandFrame(port, kCmdTxParamChunk, request, kCmdTxParamChunk,
                                                     chunkTimeoutMs, nullptr, abort);
        if (static_cast<std::size_t>(reply.size()) < kTxChunkMinFrame)
            return false;
        const auto payload = CommandFrame::payload(bytesOf(reply));
        const auto chunk = payload.subspan(kTxChunkDataOffset);
        data.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(chunk.size()));
        // Our own count decides, not the reply's offset.
        offset += static_cast<std::uint32_t>(chunk.size());
    }
    // The loop also ends when a chunk is larger than asked for, so the total is compared exactly
    // before the CRC.
    if (static_cast<std::uint32_t>(data.size()) != header.total
        || wire::frameCrc32(bytesOf(data).data(), bytesOf(data).size(), 1) != header.crc)
        return false;
    out->status = 0;
    out->dataSize = header.total;
    out->data = data;
    return true;
}

bool downloadRxParams(QIODevice* port, int channel, ParamBlob* out, int timeoutMs, LinkAbort* abort)
{
    if (!port || !out || channel < 0 || channel >= kRxChannels)
        return false;
    *out = ParamBlob{};
    const auto command = static_cast<std::uint16_t>(kCmdRxParamBase + channel);
    const QByteArray frame = requestCommandFrame(port, command, QByteArray(), command, timeoutMs, nullptr, abort);
    RxParamReply reply;
    if (!decodeRxParamReply(bytesOf(frame), &reply))
        return false;
    out->status = reply.status;
    out->name = QByteArray(reply.name);
    if (reply.status == 0) {
        out->dataSize = reply.length;
        // Copied out because reply.data points into frame, which goes away on return.
        out->data = QByteArray(reinterpret_cast<const char*>(reply.data.data()), static_cast<qsizetype>(reply.data.size()));
    }
    return true;
}

// Prefers the glove's name, then the default, then the default with the channel added, as in
// RX_AB_2401020304_ch3.param, which the cache lookup for AB still matches.
QString uniqueRxFileName(const QString& headerName, const QString& defaultName, int channel,
                         const QStringList& takenNames)
{
    // A header name RX_CD_x.param for a blob of serial AB would later be found as CD's parameters,
    // so a different slot rules it out. A name without a slot passes this test.
    const QString slot = cacheSlotOf(headerName);
    // A sidecar's name would overwrite another file's check.
    const bool misleading = (!slot.isEmpty() && slot != cacheSlotOf(defaultName))
        || headerName.endsWith(QStringLiteral(".crc"), Qt::CaseInsensitive);
    if (!misleading && !takenNames.contains(headerName))
        return headerName;
    if (!takenNames.contains(defaultName))
        return defaultName;
    QString name = defaultName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    name.insert(dot < 0 ? name.size() : dot, QStringLiteral("_ch%1").arg(channel));
    return name;
}

bool downloadParams(QIODevice* port, ParamSet* set, QString* error, const ParamProgress& progress,
                    const std::atomic<bool>* cancel, const ParamTimeouts& timeouts, bool* outLineLost)
{
    // Filled privately and copied to set only at the end, so after a failure the caller holds an
    // empty set.
    ParamSet result;
    if (set)
        *set = ParamSet{};
    if (outLineLost)
        *outLineLost = false;
    // One abort object serves the whole run: a hang-up noted in one exchange makes the later
    // checks stop too.
    LinkAbort abort(cancel);
    QString localError;
    QString& err = error ? *error : localError;
    err.clear();
    auto say = [&](const QString& text) {
        if (progress)
            progress(text);
    };
    auto fail = [&](const QString& text) {
        err = text;
        return false;
    };
    // A stop wins over a hang-up seen on the way: the user asked for the end.
    auto failAborted = [&] {
        if (abort.stopRequested())
            return fail(QStringLiteral("已取消"));
        if (outLineLost)
            *outLineLost = true;
        return fail(QStringLiteral("手套断开"));
    };

    if (!port || !port->isOpen())
        return fail(QStringLiteral("串口尚未打开"));

    const QString root = QFileInfo(paramRootPath()).absoluteFilePath();
    QDir().mkpath(root);
    say(QStringLiteral("参数缓存: %1").arg(root));

    if (abort.aborted())
        return failAborted();
    say(QStringLiteral("步骤1: 暂停数据流..."));
    pauseStream(port, &abort);

    if (abort.aborted())
        return failAborted();
    say(QStringLiteral("步骤2: 查询版本/SN..."));
    VersionReply reply{};
    bool answered = false;
    bool badCrcSeen = false;   // the glove answers, its replies arrive damaged
    for (int attempt = 1; attempt <= kVersionTries && !answered; ++attempt) {
        if (abort.aborted())
            return failAborted();
        // Leftover stream data or a late reply to the previous try must not be read as the answer
        // to this one.
        drainSerialInput(port);
        bool badCrc = false;
        if (queryVersion(port, &reply, timeouts.versionMs, &badCrc, &abort)) {
            answered = true;
            break;
        }
        // Asked before the failure is reported: an interrupted query says nothing about the glove,
        // so no retry message is shown.
        if (abort.aborted())
            return failAborted();
        badCrcSeen = badCrcSeen || badCrc;
        say((badCrc ? QStringLiteral("版本回复校验失败，重试 %1/%2") : QStringLiteral("版本查询无回复，重试 %1/%2"))
                .arg(attempt)
                .arg(kVersionTries));
        if (!abortableSleep(timeouts.retrySleepMs, &abort))
            return failAborted();
    }
    if (!answered)
        return fail(badCrcSeen ? QStringLiteral("版本回复校验失败")
                               : QStringLiteral("版本查询超时（检查端口/波特率，默认 921600）"));

    const QString serial = formatSerialHex(reply.mainSerial);
    // The serial names the cache folder and is part of the lookup, so without one the files of
    // different gloves would mix.
    if (serial.isEmpty() || isZeroSerial(reply.mainSerial))
        return fail(QStringLiteral("主板序列号为空"));
    say(QStringLiteral("TX SN: %1 | 手型: %2").arg(serial, handShortWord(handFromInt(reply.handType))));

    const QString folder = QDir(root).filePath(serial + QStringLiteral("/calib_param_dec"));
    QDir().mkpath(folder);
    if (abort.aborted())
        return failAborted();

    auto reportRejected = [&](const QStringList& rejected) {
        for (const QString& path : rejected)
            say(QStringLiteral("缓存文件校验失败，已忽略: %1").arg(path));
    };

    QStringList rejected;
    result.txPath = findCachedParam(folder, QStringLiteral("TX"), serial, &rejected);
    reportRejected(rejected);
    if (!result.txPath.isEmpty()) {
        say(QStringLiteral("步骤3: TX 命中缓存"));
    } else {
        say(QStringLiteral("步骤3: 下载 TX..."));
        ParamBlob blob;
        const bool got = downloadTxParams(port, &blob, timeouts.txHeaderMs, timeouts.txChunkMs, &abort);
        // The abort is tested first, since an interrupted download can also return false and would
        // be reported as a TX failure.
        if (abort.aborted())
            return failAborted();   // nothing of the blob is kept
        if (got && blob.status == 0 && !blob.data.isEmpty()) {
            // downloadTxParams leaves blob.name empty, so TX files get the default name.
            const QString name = paramNameFromHeader(blob, paramFileName(QStringLiteral("TX"), serial));
            QString saveError;
            if (!saveParamFile(folder, name, blob, &result.txPath, &saveError)) {
                say(saveError);
                return fail(QStringLiteral("TX 保存失败"));
            }
            say(QStringLiteral("TX 已保存 (%1 bytes)").arg(blob.dataSize));
        } else if (blob.status != 0) {
            return fail(QStringLiteral("TX 下载失败 (status=%1)").arg(blob.status));
        } else {
            return fail(QStringLiteral("TX 下载失败"));
        }
    }

    QStringList takenNames;
    for (int c = 0; c < kRxChannels; ++c) {
        if (abort.aborted())
            return failAborted();
        if (isZeroSerial(reply.nodeUid[c])) {
            say(QStringLiteral("通道%1 未连接").arg(c));
            continue;
        }
        const QString uid = formatSerialHex(reply.nodeUid[c]);
        rejected.clear();
        // The cache is asked before the calibration mark, so a stored file is used even when the
        // glove reports no mark; only a download needs it.
        const QString cached = findCachedParam(folder, QStringLiteral("RX"), uid, &rejected);
        reportRejected(rejected);
        if (!cached.isEmpty()) {
            say(QStringLiteral("通道%1 RX 命中缓存").arg(c));
            result.rxPaths[c] = cached;
        } else if (reply.rxCalibrationMark[c] == 0) {
            say(QStringLiteral("通道%1 无标定标记").arg(c));
            continue;
        } else {
            say(QStringLiteral("通道%1 下载 RX...").arg(c));
            ParamBlob blob;
            const bool got = downloadRxParams(port, c, &blob, timeouts.rxMs, &abort);
            if (abort.aborted())
                return failAborted();
            // Each continue here skips the bookkeeping at the end of the loop, so a failed channel
            // is neither counted nor given a path.
            if (!got || blob.status != 0 || blob.data.isEmpty()) {
                say(QStringLiteral("通道%1 下载失败").arg(c));
                continue;
            }
            const QString defaultName = paramFileName(QStringLiteral("RX"), uid);
            const QString name = uniqueRxFileName(paramNameFromHeader(blob, defaultName), defaultName, c, takenNames);
            QString path;
            QString saveError;
            if (!saveParamFile(folder, name, blob, &path, &saveError)) {
                say(saveError);
                say(QStringLiteral("通道%1 保存失败").arg(c));
                continue;
            }
            say(QStringLiteral("通道%1 已保存 (%2 bytes)").arg(c).arg(blob.dataSize));
            result.rxPaths[c] = path;
        }
        // Reached by cached and fresh files alike, so a later channel's download avoids names this
        // set already uses.
        takenNames.append(QFileInfo(result.rxPaths[c]).fileName());
        ++result.activeChannelCount;
    }

    if (result.activeChannelCount == 0)
        return fail(QStringLiteral("无可用 RX 标定参数"));
    result.versionReply = reply;
    result.hand = reply.handType == 0 ? Left : Right;
    say(QStringLiteral("解耦参数就绪，活动通道 %1/%2").arg(result.activeChannelCount).arg(kRxChannels));
    if (set)
        *set = result;
    return true;
}

bool redownloadRxChannel(QIODevice* port, ParamSet* set, int channel, QString* error, const ParamTimeouts& timeouts,
                         LinkAbort* abort)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!set || channel < 0 || channel >= kRxChannels || set->rxPaths[channel].isEmpty())
        return fail(QStringLiteral("通道%1 没有参数文件").arg(channel));
    const QFileInfo refused(set->rxPaths[channel]);
    const QString folder = refused.absolutePath();
    ParamBlob blob;
    // Downloaded before the old file is touched: when this fails, the refused file and the set
    // stay as they were.
    if (!downloadRxParams(port, channel, &blob, timeouts.rxMs, abort) || blob.status != 0 || blob.data.isEmpty())
        return fail(QStringLiteral("通道%1 重新下载失败").arg(channel));
    // Out of the lookup's way before the fresh file (likely of the same name) is written.
    const QString aside = refused.absoluteFilePath() + QStringLiteral(".rejected");
    // QFile::rename does not replace an existing file, so what an earlier refusal left under this
    // name must go first.
    QFile::remove(aside);
    QFile::remove(paramSidecarPath(aside));
    // A refused file can still have a matching sidecar, so the lookup would offer it again; the
    // .rejected ending keeps it out of the *.param pattern.
    QFile::rename(paramSidecarPath(refused.absoluteFilePath()), paramSidecarPath(aside));
    if (!QFile::rename(refused.absoluteFilePath(), aside))
        QFile::remove(refused.absoluteFilePath());
    // The serial comes from the version reply kept in the set, so the set must be one that
    // downloadParams filled.
    const QString uid = formatSerialHex(set->versionReply.nodeUid[channel]);
    const QString name = paramNameFromHeader(blob, paramFileName(QStringLiteral("RX"), uid));
    QString path;
    QString saveError;
    if (!saveParamFile(folder, name, blob, &path, &saveError))
        return fail(saveError);
    set->rxPaths[channel] = path;
    return true;
}

} // namespace orv
