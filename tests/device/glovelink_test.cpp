// Drives the glove link functions: the pure frame scanner and version decoder
// with byte tables, and the blocking port functions through ScriptedPort, a
// fake QIODevice that serves scripted input chunks and records writes.
#include "GloveLink.h"
#include "ScriptedPort.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orv;

namespace {

// fromHex skips characters that are not hex digits, so a typo in a table shortens the bytes
// instead of failing.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Each char is converted to an unsigned byte, so 0xFF arrives as 255 even where char is signed.
std::vector<std::uint8_t> bytesOf(const QByteArray& a)
{
    return std::vector<std::uint8_t>(a.begin(), a.end());
}

// Flips the lowest bit of the last byte, which belongs to the CRC trailer. Sync, command, length
// and payload stay intact, so a scanner recognises a complete frame and can refuse it on the
// checksum alone. The frame is taken by value, which leaves the caller's copy good; it must not be
// empty.
QByteArray withBadCrc(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x01);
    return frame;
}

// A version payload of the given size with recognisable values in each field.
QByteArray versionPayload(int size, std::uint8_t handType = 0)
{
    QByteArray p(size, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(p.data());
    auto putU32 = [&](int off, std::uint32_t v) { wire::writeU32(bytes + off, v); };
    auto putU16 = [&](int off, std::uint16_t v) { wire::writeU16(bytes + off, v); };
    // The highest offset written below is 232, so a smaller payload is returned as plain zeros
    // rather than written past its end.
    if (size < 233)
        return p;
    putU32(0, 0x01020304);
    putU32(4, 0x0A0B0C0D);
    p[8] = 'M'; p[9] = 'B'; p[10] = '2'; p[11] = '1';
    // Six nodes with three UID words each. For c = 5 and w = 2 the offset is 12 + 60 + 8 = 80 and
    // the value 0x602, so the block ends at 84, just where the main serial begins. Every word
    // differs, so a decoder that mixes up node or word order is caught.
    for (int c = 0; c < 6; ++c) {
        for (int w = 0; w < 3; ++w)
            putU32(12 + 12 * c + 4 * w, std::uint32_t(0x100 * (c + 1) + w));
        putU32(96 + 4 * c, 1000u + c);
        putU32(120 + 4 * c, 2000u + c);
        putU16(144 + 2 * c, std::uint16_t(300 + c));
        putU32(196 + 4 * c, 0xF0u + c);
        p[224 + c] = char(c % 2);
    }
    // The three main serial words fill offsets 84 to 95, between the node UIDs and the node
    // software versions at 96.
    putU32(84, 171);
    putU32(88, 1);
    putU32(92, 0xFFFFFFFFu);
    // Bytes the host ignores must not leak into any field.
    for (int i = 156; i < 196; ++i)
        p[i] = char(0xEE);
    putU32(220, 0xDEADBEEF);
    // Offset 230 is another filler byte. It sits between the calibration marks, which end at 229,
    // and the hand type at 232, so an offset that is one or two too low shows up.
    p[230] = char(0xEE);
    p[232] = char(handType);
    return p;
}

} // namespace

TEST(GloveLinkCrc, checkValues)
{
    const struct { const char* text; std::uint32_t crc; } cases[] = {
        {"abc", 0xCBA7F2E7u},
        {"123456789", 0x3A8639CBu},
        {"", 1u},   // the register starts at 1 and has no final XOR
    };
    for (const auto& c : cases) {
        const QByteArray t(c.text);
        EXPECT_EQ(frameCrc32(reinterpret_cast<const std::uint8_t*>(t.constData()), std::size_t(t.size()), 1), c.crc)
            << c.text;
    }
}

TEST(GloveLinkFrame, versionRequest_isTheDocumentedBytes)
{
    // Two sync bytes, command 1 and length 24 (0x18), both low byte first, then 24 zero bytes and
    // four CRC bytes: 2 + 2 + 2 + 24 + 4 = 34.
    const QByteArray expected = hex("AA550100" "1800") + QByteArray(24, '\0') + hex("712C5296");
    const QByteArray frame = buildCommandFrame(kCmdVersionQuery, QByteArray(24, '\0'));
    EXPECT_EQ(frame.size(), 34);
    EXPECT_EQ(frame.toHex(), expected.toHex());
}

TEST(GloveLinkFrame, emptyPayloadFrame_hasTenBytesAndAccessors)
{
    // With no payload only the framing is left: sync, command, length and CRC make 2 + 2 + 2 + 4 =
    // 10 bytes.
    const QByteArray frame = buildCommandFrame(kCmdTxParamHeader);
    ASSERT_EQ(frame.size(), 10);
    const auto b = bytesOf(frame);
    EXPECT_EQ(CommandFrame::command(b), 30200);
    EXPECT_EQ(CommandFrame::payloadLength(b), 0);
}

// One input script used by both the scanner test and the port test. Each chunk stands for one
// read; the three counters are the skips expected by the time scanning stops, and only the scanner
// test checks them.
struct ScanCase {
    const char* name;
    std::vector<QByteArray> chunks;
    QByteArray expected;   // empty: no frame
    int badCrc;
    int otherCommand;
    int falseSyncs;
};

std::vector<ScanCase> scanCases()
{
    // The scans look for command 255, so a frame with command 30200 is well formed but has to be
    // skipped.
    const QByteArray good = buildCommandFrame(255, QByteArray("reply-payload"));
    const QByteArray other = buildCommandFrame(30200, QByteArray("x"));
    const QByteArray bad = withBadCrc(buildCommandFrame(255, QByteArray("corrupt")));
    // One chunk per byte, so the scanner must keep its state across reads at every possible split,
    // including inside the sync pair, the length and the CRC.
    std::vector<QByteArray> bytewise;
    for (char c : good)
        bytewise.push_back(QByteArray(1, c));
    // In falseSyncLength the length bytes F8 FF read as 0xFFF8 = 65528, which is too long for a
    // frame. Waiting for that many bytes would swallow the good frame behind it, so only the sync
    // pair is dropped and the search goes on. A stray AA without a following 55 is no sync at all
    // and leaves the false sync count at 0. A truncated frame is merely incomplete, so it counts
    // as nothing.
    return {
        {"goodFrame", {good}, good, 0, 0, 0},
        {"garbageAndStrayAA_thenFrame", {hex("0102AA03AAAA04") + good}, good, 0, 0, 0},
        {"badCrcThenGood_sameRead", {bad + good}, good, 1, 0, 0},
        {"otherCommandSkipped_noFrame", {other}, {}, 0, 1, 0},
        {"otherCommandThenGood", {other, good}, good, 0, 1, 0},
        {"falseSyncLength_droppedAfterTwoBytes", {hex("AA550100F8FF") + good}, good, 0, 0, 1},
        {"falseSyncLengthMax", {hex("AA55FF00FFFF") + good}, good, 0, 0, 1},
        {"splitAcrossReads", {good.left(3), good.mid(3, 5), good.mid(8)}, good, 0, 0, 0},
        {"byteByByte", bytewise, good, 0, 0, 0},
        {"syncPairSplitAfterGarbage", {hex("00112233AA"), good.mid(1)}, good, 0, 0, 0},
        {"truncatedFrame", {good.left(good.size() - 1)}, {}, 0, 0, 0},
        {"garbageOnly", {hex("00112233445566778899")}, {}, 0, 0, 0},
    };
}

TEST(CommandFrameScanner, resyncAndSkipTable)
{
    for (const ScanCase& c : scanCases()) {
        CommandFrameScanner scanner(255);
        std::vector<std::uint8_t> frame;
        bool found = false;
        for (const QByteArray& chunk : c.chunks) {
            scanner.append(bytesOf(chunk));
            // next is called once per chunk. In badCrcThenGood_sameRead both frames arrive
            // together, so a single call must step over the damaged one and still return the good
            // one.
            if (scanner.next(&frame)) {
                found = true;
                break;
            }
        }
        EXPECT_EQ(found, !c.expected.isEmpty()) << c.name;
        if (found) {
            EXPECT_EQ(frame, bytesOf(c.expected)) << c.name;
        }
        // The counters are compared even when no frame was found, since
        // otherCommandSkipped_noFrame must report its skip without a result.
        EXPECT_EQ(scanner.skippedBadCrc(), c.badCrc) << c.name;
        EXPECT_EQ(scanner.skippedOtherCommand(), c.otherCommand) << c.name;
        EXPECT_EQ(scanner.falseSyncs(), c.falseSyncs) << c.name;
    }
}

TEST(CommandFrameScanner, garbageWithoutSync_keepsOnlyLastByte)
{
    CommandFrameScanner scanner(255);
    // The last byte, AA, could be the first half of a sync pair completed by the next read, so it
    // must stay buffered. The eight bytes before it cannot start a frame and are dropped, which
    // keeps the buffer from growing on pure garbage.
    scanner.append(bytesOf(hex("0102030405060708AA")));
    // A null output is accepted here, where there is no frame to hand over.
    EXPECT_FALSE(scanner.next(nullptr));
    EXPECT_EQ(scanner.bufferedBytes(), 1u);
}

TEST(ReadCommandFrame, scriptedPortTable)
{
    for (const ScanCase& c : scanCases()) {
        ScriptedPort port;
        for (const QByteArray& chunk : c.chunks)
            port.addChunk(chunk);
        // Cases without a frame have to sit out the whole timeout, so they get 60 ms to keep the
        // test quick. The others return as soon as the frame is complete and can afford 2000 ms of
        // slack.
        const QByteArray got = readCommandFrame(&port, 255, c.expected.isEmpty() ? 60 : 2000);
        EXPECT_EQ(got.toHex(), c.expected.toHex()) << c.name;
    }
}

TEST(ReadCommandFrame, closedOrMissingPort_returnsEmpty)
{
    ScriptedPort port;
    // A complete matching frame is queued, so the empty result comes from the closed port and not
    // from missing data.
    port.addChunk(buildCommandFrame(255, "x"));
    port.close();
    EXPECT_TRUE(readCommandFrame(&port, 255, 30).isEmpty());
    EXPECT_TRUE(readCommandFrame(nullptr, 255, 30).isEmpty());
}

TEST(RequestCommandFrame, dropsStaleInput_writesRequest_returnsReply)
{
    ScriptedPort port;
    // Pending bytes are already waiting before the call, while a chunk is served later. Both
    // frames carry command 30200, so the scanner could not tell them apart; only dropping the
    // input before the request is written keeps the stale one from being returned.
    port.setPending(buildCommandFrame(30200, "stale"));   // an old answer must not count
    const QByteArray fresh = buildCommandFrame(30200, "fresh");
    port.addChunk(fresh);
    port.setMaxWriteChunk(3);   // partial writes are continued
    const QByteArray reply = requestCommandFrame(&port, 30200, QByteArray(), 30200, 2000);
    EXPECT_EQ(reply.toHex(), fresh.toHex());
    // The request is an empty frame of ten bytes. At three bytes per write it needs four writes (3
    // + 3 + 3 + 1), and the joined pieces must equal the frame exactly.
    EXPECT_EQ(port.written().toHex(), buildCommandFrame(30200).toHex());
    EXPECT_GT(port.writeCalls(), 1);
}

TEST(RequestCommandFrame, writeThatTakesNothingOrFails_isEmptyWithoutReading)
{
    for (auto mode : {ScriptedPort::WriteMode::AcceptNothing, ScriptedPort::WriteMode::Fail}) {
        ScriptedPort port;
        port.setWriteMode(mode);
        port.addChunk(buildCommandFrame(255, "reply"));
        // The queued reply would match command 255, so a call that went on to read after the
        // failed write would return it and also use up the chunk.
        EXPECT_TRUE(requestCommandFrame(&port, 1, QByteArray(24, '\0'), 255, 2000).isEmpty());
        EXPECT_EQ(port.chunksLeft(), 1) << "no reply may be read after a failed write";
    }
}

TEST(SendAsciiCommand, writeOutcomes)
{
    // A limit of 4 splits the 22-byte command into six writes. A write that takes nothing must end
    // in false like an outright failure, not in an endless retry.
    const struct { ScriptedPort::WriteMode mode; qint64 maxChunk; bool ok; } cases[] = {
        {ScriptedPort::WriteMode::Accept, 0, true},
        {ScriptedPort::WriteMode::Accept, 4, true},
        {ScriptedPort::WriteMode::AcceptNothing, 0, false},
        {ScriptedPort::WriteMode::Fail, 0, false},
    };
    for (const auto& c : cases) {
        ScriptedPort port;
        port.setPending("leftover stream bytes");
        port.setWriteMode(c.mode);
        port.setMaxWriteChunk(c.maxChunk);
        EXPECT_EQ(sendAsciiCommand(&port, kAtStreamStart), c.ok) << int(c.mode) << " " << c.maxChunk;
        // Checked for all four cases, because the input is dropped before the write and so also
        // when that write fails.
        EXPECT_EQ(port.bytesAvailable(), 0) << "pending input is dropped first";
        if (c.ok) {
            EXPECT_EQ(port.written(), QByteArray("AT+STREAM_MODE=10000\r\n"));
        }
    }
}

TEST(SendAsciiCommand, noPortOrClosedPort_isFalse)
{
    EXPECT_FALSE(sendAsciiCommand(nullptr, kAtTimeSyncPulse));
    ScriptedPort port;
    port.close();
    EXPECT_FALSE(sendAsciiCommand(&port, kAtTimeSyncPulse));
}

TEST(VersionReply, decodesFieldsAtTheirOffsets)
{
    const QByteArray payload = versionPayload(252, 2);
    VersionReply r{};
    ASSERT_TRUE(decodeVersionReply(bytesOf(payload), &r));
    EXPECT_EQ(r.mainSoftwareVersion, 0x01020304u);
    EXPECT_EQ(r.mainHardwareVersion, 0x0A0B0C0Du);
    // The payload holds exactly four characters at offsets 8 to 11, with the first UID word right
    // behind them, so the decoded text has to bring its own terminator.
    EXPECT_STREQ(r.mainBaseBoardVersion, "MB21");
    for (int c = 0; c < 6; ++c) {
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(r.nodeUid[c][w], std::uint32_t(0x100 * (c + 1) + w));
        EXPECT_EQ(r.nodeSoftwareVersion[c], 1000u + c);
        EXPECT_EQ(r.nodeHardwareVersion[c], 2000u + c);
        EXPECT_EQ(r.nodeBaseBoardVersion[c], 300 + c);
        EXPECT_EQ(r.nodeFaultCode[c], 0xF0u + c);
        EXPECT_EQ(r.rxCalibrationMark[c], c % 2);
    }
    EXPECT_EQ(formatSerialHex(r.mainSerial), QStringLiteral("000000AB00000001FFFFFFFF"));
    EXPECT_EQ(r.mainFaultCode, 0xDEADBEEFu);
    EXPECT_EQ(r.handType, 2);
}

TEST(VersionReply, shortPayloadRefused)
{
    VersionReply r{};
    // One byte below the minimum of 252. The reply must stay untouched, which the zero version
    // below confirms.
    EXPECT_FALSE(decodeVersionReply(bytesOf(versionPayload(251)), &r));
    EXPECT_EQ(r.mainSoftwareVersion, 0u);
    // The length is fine here; the missing output alone causes the refusal.
    EXPECT_FALSE(decodeVersionReply(bytesOf(versionPayload(252)), nullptr));
}

TEST(QueryVersion, payloadLengthDecidesSuccess)
{
    // 252 is a minimum and not an exact size: a longer payload is accepted and its extra bytes are
    // ignored.
    const struct { int size; bool ok; } cases[] = {{251, false}, {252, true}, {300, true}};
    for (const auto& c : cases) {
        ScriptedPort port;
        port.addChunk(buildCommandFrame(kCmdVersionReply, versionPayload(c.size, 2)));
        VersionReply r{};
        EXPECT_EQ(queryVersion(&port, &r, 200), c.ok) << c.size;
        // The full 34-byte request goes out in every case, so the refusal of 251 comes from the
        // reply and not from the sending.
        EXPECT_EQ(port.written().size(), 34);
        if (c.ok) {
            EXPECT_NE(r.handType, 0) << "hand type 2 is a right hand";
            EXPECT_EQ(r.mainSerial[0], 171u);
        }
    }
}

TEST(QueryVersion, noReply_isFalse)
{
    ScriptedPort port;
    VersionReply r{};
    EXPECT_FALSE(queryVersion(&port, &r, 50));
}

TEST(SerialText, formatsAndZeroTest)
{
    EXPECT_EQ(formatSerialHex(171, 1, 4294967295u), QStringLiteral("000000AB00000001FFFFFFFF"));
    // One nonzero word is enough to make a serial count as nonzero, even when the first two are 0.
    const std::uint32_t words[3] = {0, 0, 0x00C0FFEE};
    EXPECT_EQ(formatSerialHex(words), QStringLiteral("000000000000000000C0FFEE"));
    EXPECT_FALSE(isZeroSerial(words));
    const std::uint32_t zero[3] = {0, 0, 0};
    EXPECT_TRUE(isZeroSerial(zero));

    // Wire order: three little-endian words.
    const std::uint8_t raw[12] = {0xAB, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(formatSerialHex(std::span<const std::uint8_t, 12>(raw)), QStringLiteral("000000AB00000001FFFFFFFF"));
    EXPECT_FALSE(isZeroSerial(std::span<const std::uint8_t, 12>(raw)));
    const std::uint8_t rawZero[12] = {};
    EXPECT_TRUE(isZeroSerial(std::span<const std::uint8_t, 12>(rawZero)));
}

TEST(PauseStream, drainsSendsStopAndEatsTrailingBytes)
{
    ScriptedPort port;
    // Two kinds of input are played: bytes already waiting when the call starts, and a chunk that
    // only arrives later. Both must be gone afterwards, or leftover samples would precede the next
    // reply.
    port.setPending("sample bytes before the stop");
    port.addChunk("last samples in flight");   // arrives during the quiet drain
    // No reply is scripted, so success means the stop command was written, not that the glove
    // confirmed it.
    EXPECT_TRUE(pauseStream(&port));
    EXPECT_EQ(port.written(), QByteArray("AT+STREAM_MODE=10001\r\n"));
    EXPECT_EQ(port.chunksLeft(), 0);
    EXPECT_EQ(port.bytesAvailable(), 0);
}

TEST(DrainSerialInput, emptiesPendingInput)
{
    ScriptedPort port;
    // A larger block than the other scripts use, so a drain that stopped after a small first read
    // would leave bytes behind.
    port.setPending(QByteArray(5000, 'x'));
    drainSerialInput(&port);
    EXPECT_EQ(port.bytesAvailable(), 0);
    drainSerialInput(nullptr);   // no port: nothing happens
}
