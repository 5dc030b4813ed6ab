// The glove link over a serial port: command frames (build, read, request),
// the ASCII stream commands, the version query, serial-number text and input
// drains. Free functions on a QIODevice; they block the calling thread (the
// hand worker's, which owns the port) for at most their time-out, and less
// when a LinkAbort is given: a stop request or a hung-up line ends every wait
// within a few milliseconds (a lost line is noted in it even without a stop).
#pragma once

#include "CommandFrame.h"
#include "CommandFrameScanner.h"
#include "Crc32.h"
#include "LinkAbort.h"
#include "SerialText.h"
#include "VersionReply.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

class QIODevice;

namespace orv {

// ASCII commands, sent byte for byte.
inline constexpr char kAtStreamStop[] = "AT+STREAM_MODE=10001\r\n";
inline constexpr char kAtStreamStart[] = "AT+STREAM_MODE=10000\r\n";
inline constexpr char kAtPcStreamOn[] = "AT+PC_STREAM=YES\r\n";   // after every start
inline constexpr char kAtTimeSyncPulse[] = "AT+PR\r";

// The link CRC (initial value always 1); one routine for the whole program.
using wire::frameCrc32;

QByteArray buildCommandFrame(std::uint16_t command, const QByteArray& payload = QByteArray());

// Whole reply frame (header, payload, CRC) of the expected command, or empty
// on time-out, stop or hang-up (the input ended). Bad-CRC frames and other
// commands are skipped; outBadCrcReplies (optional) counts the skipped frames
// of the expected command.
QByteArray readCommandFrame(QIODevice* port, std::uint16_t expectedCommand, int timeoutMs,
                            int* outBadCrcReplies = nullptr, LinkAbort* abort = nullptr);

// Drops pending input, writes the request, reads the reply. Empty when the
// write fails (also when the port accepts no bytes), no reply comes in time,
// or the exchange was aborted (then nothing is written).
QByteArray requestCommandFrame(QIODevice* port, std::uint16_t command, const QByteArray& payload,
                               std::uint16_t expectedReply, int timeoutMs, int* outBadCrcReplies = nullptr,
                               LinkAbort* abort = nullptr);

// True only when every byte was written. False without an open port.
bool sendAsciiCommand(QIODevice* port, const QByteArray& text);

// Command 1 with 24 zero bytes, reply 255 with a payload of at least 252 bytes.
// On failure *outBadCrc (optional) says whether replies came with a bad CRC.
bool queryVersion(QIODevice* port, VersionReply* out, int timeoutMs, bool* outBadCrc = nullptr,
                  LinkAbort* abort = nullptr);

// A 12-byte serial as it comes off the wire (three little-endian words).
QString formatSerialHex(std::span<const std::uint8_t, 12> bytes);
bool isZeroSerial(std::span<const std::uint8_t, 12> bytes);

// Reads and drops input until the port reports none.
void drainSerialInput(QIODevice* port);

// Stops the glove's stream and waits for the line to go quiet: drain, stop
// command, 300 ms, then drop input until 120 ms pass without any (600 ms at
// most). False when the stop command could not be written. An abort cuts the
// waits short.
bool pauseStream(QIODevice* port, LinkAbort* abort = nullptr);

// Sleeps ms in short steps; returns early (false) once the abort has happened.
bool abortableSleep(int ms, const LinkAbort* abort);

// Low-level pieces for callers that run their own exchanges.
enum class WriteOutcome { Complete, Stalled, Failed };
// Writes all bytes, repeating partial writes. Stalled: the port accepted 0
// bytes; Failed: a write error.
WriteOutcome writeAllBytes(QIODevice* port, const QByteArray& bytes);
// Waits (bounded) until a serial port has sent what was written; no-op on
// other devices.
void flushPort(QIODevice* port);

} // namespace orv
