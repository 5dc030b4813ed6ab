#include "GloveLink.h"

#include "QextSerialPort.h"
#include "WireBytes.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>

#include <algorithm>
#include <vector>

namespace orv {

namespace {

// Safety bound for the drains: a port that never stops delivering must not
// hold the worker forever (a paused glove goes quiet within a few reads).
constexpr int kMaxDrainReads = 10000;

bool isSerialPort(const QIODevice* port)
{
    return qobject_cast<const QextSerialPort*>(port) != nullptr;
}

// One short wait for input. A serial port is polled; other devices (pipes,
// sockets, test fakes) get a chance to deliver through waitForReadyRead().
void waitForInput(QIODevice* port, int ms)
{
    if (!isSerialPort(port) && port->waitForReadyRead(ms))
        return;
    QThread::msleep(static_cast<unsigned long>(ms));
}

std::span<const std::uint8_t> asBytes(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

bool isOpen(const QIODevice* port)
{
    return port && port->isOpen();
}

// What the port holds now. When it announces nothing, one short read tells a
// quiet line from a lost one: a read that gives -1 means the input has ended
// (a hung-up tty, a simulated glove gone), which is noted in abort.
QByteArray readInput(QIODevice* port, LinkAbort& abort)
{
    QByteArray got = readAvailable(port);
    if (!got.isEmpty())
        return got;
    char buf[512];
    const qint64 n = port->read(buf, sizeof buf);
    if (n < 0) {
        abort.noteLineLost();
        return QByteArray();
    }
    return QByteArray(buf, qsizetype(n));
}

} // namespace

bool abortableSleep(int ms, const LinkAbort* abort)
{
    constexpr int kStepMs = 5;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (abort && abort->aborted())
            return false;
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kStepMs)));
    }
}

QByteArray buildCommandFrame(std::uint16_t command, const QByteArray& payload)
{
    // The length field is 16 bits; a larger payload cannot be framed.
    if (payload.size() >= CommandFrame::kFalseSyncLength)
        return QByteArray();
    const auto n = static_cast<std::uint16_t>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + int(CommandFrame::kOverhead));
    std::uint8_t head[CommandFrame::kHeaderSize] = {CommandFrame::kSync0, CommandFrame::kSync1};
    wire::writeU16(head + CommandFrame::kCommandOffset, command);
    wire::writeU16(head + CommandFrame::kLengthOffset, n);
    frame.append(reinterpret_cast<const char*>(head), sizeof head);
    frame.append(payload);
    std::uint8_t crc[CommandFrame::kCrcSize];
    wire::writeU32(crc, frameCrc32(asBytes(frame), CommandFrame::kCrcInitial));
    frame.append(reinterpret_cast<const char*>(crc), sizeof crc);
    return frame;
}

QByteArray readCommandFrame(QIODevice* port, std::uint16_t expectedCommand, int timeoutMs,
                            int* outBadCrcReplies, LinkAbort* abort)
{
    if (outBadCrcReplies)
        *outBadCrcReplies = 0;
    if (!isOpen(port))
        return QByteArray();
    LinkAbort ownAbort;
    LinkAbort& ab = abort ? *abort : ownAbort;
    CommandFrameScanner scanner(expectedCommand);
    std::vector<std::uint8_t> frame;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Looked at every ~5 ms: a stop or a lost line ends the wait at once.
        if (ab.aborted())
            return QByteArray();
        const QByteArray chunk = readInput(port, ab);
        if (chunk.isEmpty()) {
            if (ab.lineLost())
                return QByteArray();
            waitForInput(port, 5);
            continue;
        }
        scanner.append(asBytes(chunk));
        const bool got = scanner.next(&frame);
        if (outBadCrcReplies)
            *outBadCrcReplies = scanner.badCrcReplies();
        if (got)
            return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
    }
    return QByteArray();
}

WriteOutcome writeAllBytes(QIODevice* port, const QByteArray& bytes)
{
    if (!isOpen(port))
        return WriteOutcome::Failed;
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = port->write(bytes.constData() + done, bytes.size() - done);
        if (n < 0)
            return WriteOutcome::Failed;
        if (n == 0)
            return WriteOutcome::Stalled;
        done += n;
    }
    return WriteOutcome::Complete;
}

void flushPort(QIODevice* port)
{
    if (auto* serial = qobject_cast<QextSerialPort*>(port))
        serial->flush();
}

namespace {

// Shared by the request and the ASCII sender. A port that takes no bytes is
// flushed twice in case the driver queue was merely full, then the write
// counts as failed: nothing of the command is known to have gone out.
bool writeAndFlush(QIODevice* port, const QByteArray& bytes)
{
    switch (writeAllBytes(port, bytes)) {
    case WriteOutcome::Failed:
        return false;
    case WriteOutcome::Stalled:
        flushPort(port);
        flushPort(port);
        return false;
    case WriteOutcome::Complete:
        break;
    }
    flushPort(port);
    return true;
}

} // namespace

QByteArray requestCommandFrame(QIODevice* port, std::uint16_t command, const QByteArray& payload,
                               std::uint16_t expectedReply, int timeoutMs, int* outBadCrcReplies, LinkAbort* abort)
{
    if (outBadCrcReplies)
        *outBadCrcReplies = 0;
    if (!isOpen(port) || (abort && abort->aborted()))
        return QByteArray();
    drainSerialInput(port);
    const QByteArray frame = buildCommandFrame(command, payload);
    if (frame.isEmpty())
        return QByteArray();
    if (!writeAndFlush(port, frame)) {
        // A write refused by a line that has gone: say so rather than "no reply".
        if (abort)
            (void)readInput(port, *abort);
        return QByteArray();
    }
    return readCommandFrame(port, expectedReply, timeoutMs, outBadCrcReplies, abort);
}

bool sendAsciiCommand(QIODevice* port, const QByteArray& text)
{
    if (!isOpen(port))
        return false;
    drainSerialInput(port);
    return writeAndFlush(port, text);
}

bool queryVersion(QIODevice* port, VersionReply* out, int timeoutMs, bool* outBadCrc, LinkAbort* abort)
{
    if (outBadCrc)
        *outBadCrc = false;
    if (!out)
        return false;
    int badCrcReplies = 0;
    const QByteArray reply = requestCommandFrame(port, kCmdVersionQuery,
                                                 QByteArray(int(kVersionQueryPayloadSize), '\0'),
                                                 kCmdVersionReply, timeoutMs, &badCrcReplies, abort);
    if (reply.isEmpty()) {
        if (outBadCrc)
            *outBadCrc = badCrcReplies > 0;
        return false;
    }
    return decodeVersionReply(CommandFrame::payload(asBytes(reply)), out);
}

QString formatSerialHex(std::uint32_t word0, std::uint32_t word1, std::uint32_t word2)
{
    QString text;
    text.reserve(24);
    for (std::uint32_t w : {word0, word1, word2})
        text += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0')).toUpper();
    return text;
}

QString formatSerialHex(const std::uint32_t (&words)[3])
{
    return formatSerialHex(words[0], words[1], words[2]);
}

QString formatSerialHex(std::span<const std::uint8_t, 12> bytes)
{
    return formatSerialHex(wire::readU32(bytes, 0), wire::readU32(bytes, 4), wire::readU32(bytes, 8));
}

bool isZeroSerial(const std::uint32_t (&words)[3])
{
    return words[0] == 0 && words[1] == 0 && words[2] == 0;
}

bool isZeroSerial(std::span<const std::uint8_t, 12> bytes)
{
    for (std::uint8_t b : bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

void drainSerialInput(QIODevice* port)
{
    if (!isOpen(port))
        return;
    for (int i = 0; i < kMaxDrainReads; ++i) {
        if (readAvailable(port).isEmpty())
            return;
    }
}

bool pauseStream(QIODevice* port, LinkAbort* abort)
{
    if (!isOpen(port))
        return false;
    LinkAbort ownAbort;
    LinkAbort& ab = abort ? *abort : ownAbort;
    drainSerialInput(port);
    const bool sent = sendAsciiCommand(port, QByteArray(kAtStreamStop));
    if (!abortableSleep(300, &ab))
        return sent;

    QElapsedTimer total;
    QElapsedTimer quiet;
    total.start();
    quiet.start();
    while (total.elapsed() < 600 && !ab.aborted()) {
        if (quiet.elapsed() >= 120)
            break;
        if (!readInput(port, ab).isEmpty())
            quiet.restart();
        else if (!ab.lineLost())
            waitForInput(port, 5);
    }
    return sent;
}

} // namespace orv
