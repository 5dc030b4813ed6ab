// Drives the simulated glove's protocol engine in-process: host bytes in, glove
// bytes out, its clock moved by hand. Checks the replies byte by byte against the
// link's layouts and the sample stream against the shared decoder.
#include "GloveSimEngine.h"
#include "GloveSimTestUtil.h"
#include "ParamBlob.h"
#include "SampleWire.h"
#include "SimFrame.h"
#include "TruthCsv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace orv::glovesim;
using namespace orv::glovesim::test;

namespace {

// Feeds host bytes straight into the protocol engine and checks what takeAll() returns, with no
// process or port between. Tests move time themselves through advanceTo(), so sample counts,
// sequences and log times can be checked as numbers. Reply tests call pause() first, because
// samples would otherwise mix with the frames; request() then sends one command and picks out its
// answer. Stream tests leave the samples on and pass them through the shared decoder, whose
// counters show damaged or stray bytes.
constexpr std::int64_t kMs = 1'000'000;
// Being non-zero, it also shows that device and log times count from the engine's start, not from
// the clock's zero.
constexpr std::int64_t kT0 = 5'000 * kMs;   // arbitrary steady-clock origin

GloveSimConfig configFor(bool right)
{
    GloveSimConfig c;
    c.rightHand = right;
    return c;
}

void feedText(GloveSimEngine& e, const std::string& s) { e.feed(bytesOf(s)); }

// Stop the stream and throw away what was sent before, as the host's pause does.
void pause(GloveSimEngine& e)
{
    feedText(e, "AT+STREAM_MODE=10001\r\n");
    e.takeAll();
}

std::vector<orv::wire::SamplePacket> decodeAll(std::span<const std::uint8_t> bytes,
                                               orv::wire::SampleStreamDecoder* decoder = nullptr)
{
    // Used when the caller passes no decoder; pass one to read its CRC and skip counters
    // afterwards.
    orv::wire::SampleStreamDecoder local;
    std::vector<orv::wire::SamplePacket> out;
    (decoder ? *decoder : local).push(bytes, out);
    return out;
}

// Returns the first frame with a good CRC and the wanted reply command; whatever else was waiting
// in the output is taken and lost. Without a reply the test is marked failed but continues with an
// empty frame.
FoundFrame request(GloveSimEngine& e, std::uint16_t cmd, std::vector<std::uint8_t> payload, std::uint16_t reply)
{
    e.feed(buildFrame(cmd, payload));
    const auto out = e.takeAll();
    const auto f = firstGoodFrame(out, reply);
    EXPECT_TRUE(f.has_value()) << "no reply to " << cmd;
    return f.value_or(FoundFrame{});
}

} // namespace

TEST(GloveSimFrame, versionRequest_matchesTheLinkExample)
{
    // The expected bytes carry a literal CRC, so an error in the checksum code cannot cancel
    // itself out as it could when one routine both writes and checks.
    EXPECT_EQ(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)), versionRequestBytes());
}

// The parameter is true for the right hand.
class VersionReplyTest : public ::testing::TestWithParam<bool> {};

TEST_P(VersionReplyTest, fieldsSitAtTheirOffsets)
{
    const bool right = GetParam();
    GloveSimEngine e(configFor(right), kT0);
    pause(e);
    e.feed(versionRequestBytes());
    const auto out = e.takeAll();
    ASSERT_EQ(out.size(), 266u);   // nothing but the reply while paused
    const auto f = firstGoodFrame(out, kCmdVersionReply);
    ASSERT_TRUE(f);
    const auto& p = f->payload;
    // Must stop the test on a short payload, since the reads below go as far as byte 232.
    ASSERT_GE(p.size(), 252u);
    EXPECT_EQ(p.size(), 256u);

    const GloveIdentity& id = e.identity();
    const auto serial = defaultSerialFor(right);
    for (int w = 0; w < 3; ++w)
        EXPECT_EQ(readU32(p, 84 + 4 * w), serial[w]);
    EXPECT_EQ(std::string(p.begin() + 8, p.begin() + 12), "OVMB");
    EXPECT_EQ(readU32(p, 0), id.mainSoftwareVersion);
    EXPECT_EQ(readU32(p, 4), id.mainHardwareVersion);
    // The per-channel tables lie end to end around the serial. Node UIDs take 12 bytes each from
    // 12, so channel 5 ends at 84, where the serial starts; software versions run from 96 to 120,
    // hardware versions to 144 and the 2-byte board versions to 156.
    for (int c = 0; c < 6; ++c) {
        const auto uid = nodeUidFor(serial, c);
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(readU32(p, 12 + 12 * c + 4 * w), uid[w]) << "channel " << c;
        // A zero UID is how the reply shows an absent node, so a present one must not have it.
        EXPECT_NE(uid, (std::array<std::uint32_t, 3>{}));
        EXPECT_EQ(readU32(p, 96 + 4 * c), id.nodeSoftwareVersion[c]);
        EXPECT_EQ(readU32(p, 120 + 4 * c), id.nodeHardwareVersion[c]);
        EXPECT_EQ(readU16(p, 144 + 2 * c), id.nodeBaseBoardVersion[c]);
        EXPECT_EQ(readU32(p, 196 + 4 * c), 0u);
        EXPECT_EQ(p[224 + c], 1) << "calibration mark " << c;
    }
    EXPECT_EQ(readU32(p, 220), 0u);
    EXPECT_EQ(p[232], right ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Hands, VersionReplyTest, ::testing::Values(false, true));

TEST(GloveSimEngine, leftAndRight_haveDifferentBoardsAndNodes)
{
    GloveSimEngine l(configFor(false), kT0);
    GloveSimEngine r(configFor(true), kT0);
    EXPECT_NE(l.identity().mainSerial, r.identity().mainSerial);
    for (int c = 0; c < 6; ++c)
        EXPECT_NE(l.identity().nodeUid[c], r.identity().nodeUid[c]);
}

TEST(GloveSimEngine, missingNode_hasZeroUidAndNoRxData)
{
    GloveSimConfig c = configFor(true);
    // Two different causes: channel 2 has no node at all, channel 4 has a node without
    // calibration.
    c.nodePresent[2] = false;
    c.rxCalibrated[4] = false;
    GloveSimEngine e(c, kT0);
    pause(e);
    const auto v = request(e, kCmdVersion, std::vector<std::uint8_t>(24, 0), kCmdVersionReply);
    // Channel 2's UID starts at 12 + 12 * 2 = 36.
    for (int w = 0; w < 3; ++w)
        EXPECT_EQ(readU32(v.payload, 12 + 24 + 4 * w), 0u);
    EXPECT_EQ(v.payload[224 + 2], 0);
    EXPECT_EQ(v.payload[224 + 4], 0);
    // Both channels still answer, but with a non-zero status and just the 72 header bytes, no blob
    // after them.
    for (int ch : {2, 4}) {
        const auto rx = request(e, static_cast<std::uint16_t>(kCmdRxBase + ch), {}, static_cast<std::uint16_t>(kCmdRxBase + ch));
        EXPECT_NE(readU16(rx.payload, 0), 0) << ch;
        EXPECT_EQ(rx.payload.size(), 72u);
    }
}

TEST(GloveSimEngine, txDownload_reassemblesToTheBlobTheHeaderDescribes)
{
    GloveSimEngine e(configFor(true), kT0);
    pause(e);
    const auto head = request(e, kCmdTxHeader, {}, kCmdTxHeader);
    // A frame of 22 has 12 payload bytes, enough for the size at 4 and the CRC at 8; the read at
    // 12 needs the later check for 16.
    ASSERT_GE(head.frameSize, 22u);
    EXPECT_EQ(head.payload[0] & 0x0F, 0);
    const std::uint32_t total = readU32(head.payload, 4);
    EXPECT_EQ(total, orv::wire::kDefaultTxBlobSize);
    ASSERT_EQ(head.payload.size(), 16u);
    EXPECT_EQ(readU32(head.payload, 12), 32504u);

    std::vector<std::uint8_t> data;
    int chunks = 0;
    // Each request names an offset and a count of at most 1024, and the last one asks only for
    // what is left.
    while (data.size() < total) {
        std::vector<std::uint8_t> req(8, 0);
        const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(total - data.size(), 1024));
        writeU32(req, 0, static_cast<std::uint32_t>(data.size()));
        writeU16(req, 4, count);
        const auto chunk = request(e, kCmdTxChunk, req, kCmdTxChunk);
        ASSERT_GE(chunk.frameSize, 27u);
        // Also keeps the loop finite: each accepted chunk adds exactly count bytes, which is never
        // zero here.
        ASSERT_EQ(chunk.payload.size(), 16u + count);
        data.insert(data.end(), chunk.payload.begin() + 16, chunk.payload.end());
        ++chunks;
    }
    // Six chunks put the blob between 5121 and 6144 bytes.
    EXPECT_EQ(chunks, 6);
    EXPECT_EQ(data.size(), total);
    // The header's CRC covers the joined blob, so a chunk lost, repeated or out of order shows
    // here even though each frame's own CRC was good.
    EXPECT_EQ(orv::wire::frameCrc32(data), readU32(head.payload, 8));
    orv::wire::TxParams tx;
    std::string why;
    ASSERT_TRUE(orv::wire::parseTxBlob(data, &tx, &why)) << why;
    for (int w = 0; w < 3; ++w)
        EXPECT_EQ(tx.mainSerial[w], e.identity().mainSerial[w]);
}

TEST(GloveSimEngine, rxChannels_carryTheirBlobAndName)
{
    GloveSimEngine e(configFor(false), kT0);
    pause(e);
    for (int c = 0; c < 6; ++c) {
        const auto cmd = static_cast<std::uint16_t>(kCmdRxBase + c);
        const auto f = request(e, cmd, {}, cmd);
        const auto& p = f.payload;
        ASSERT_GE(f.frameSize, 82u);
        EXPECT_EQ(readU16(p, 0), 0);
        const std::uint32_t length = readU32(p, 8);
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, 16384u);
        // 72 header bytes and 10 of framing surround the blob. This must hold before the span
        // below is made from the length field.
        ASSERT_EQ(f.frameSize, length + 82u);
        const std::span<const std::uint8_t> data(p.data() + 72, length);
        EXPECT_EQ(orv::wire::frameCrc32(data), readU32(p, 12));
        // The name is read up to its first zero byte.
        const std::string name(reinterpret_cast<const char*>(p.data() + 20));
        EXPECT_EQ(name, "RX_" + serialHex(e.identity().nodeUid[c]) + "_2405201030.param");
        EXPECT_LT(name.size(), 50u);
        orv::wire::RxParams rx;
        std::string why;
        ASSERT_TRUE(orv::wire::parseRxBlob(data, &rx, &why)) << why;
        EXPECT_EQ(rx.channel, c);
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(rx.nodeUid[w], e.identity().nodeUid[c][w]);
    }
}

TEST(GloveSimEngine, streamsAtPowerOn_atTheSetRate)
{
    GloveSimEngine e(configFor(true), kT0);
    e.advanceTo(kT0 + 1000 * kMs);
    orv::wire::SampleStreamDecoder dec;
    const auto packets = decodeAll(e.takeAll(), &dec);
    EXPECT_EQ(packets.size(), 121u);   // t = 0 .. 1 s inclusive at 120 Hz
    EXPECT_EQ(dec.crcErrors(), 0u);
    EXPECT_EQ(dec.skippedBytes(), 0u);
    // Numbering starts at 0 and has no gaps while the output keeps up.
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].sequence, i);
    // Sample 120 at 120 Hz falls on one second; 10 us are left for rounding.
    EXPECT_NEAR(packets.back().deviceTimeUs, 1'000'000, 10);
}

TEST(GloveSimEngine, stopThenStart_switchesTheStream)
{
    GloveSimEngine e(configFor(true), kT0);
    e.advanceTo(kT0 + 100 * kMs);
    feedText(e, "AT+STREAM_MODE=10001\r\n");
    e.takeAll();
    e.advanceTo(kT0 + 2000 * kMs);
    EXPECT_FALSE(e.hasOutput());
    // A paused engine has no next deadline, so whoever drives it need not wake for it.
    EXPECT_EQ(e.nextDeadlineNs(), GloveSimEngine::kNever);

    // The host's stream-on: a bare line end, then start and PC streaming.
    feedText(e, "\r\nAT+STREAM_MODE=10000\r\nAT+PC_STREAM=YES\r\n");
    e.advanceTo(kT0 + 2500 * kMs);
    const auto packets = decodeAll(e.takeAll());
    // 500 ms at 120 Hz is 60 samples.
    ASSERT_GE(packets.size(), 60u);
    // The sequence carries on over the pause and does not return to 0.
    EXPECT_GT(packets.front().sequence, 0u);
    EXPECT_TRUE(e.streaming());
}

TEST(GloveSimEngine, truthRows_numberedFromOneAtEachStreamOnLikeTheHostsFrames)
{
    GloveSimEngine e(configFor(true), kT0);
    std::vector<std::string> rows;
    std::vector<std::uint32_t> frames, sequences;
    // Two counters are compared: the frame number, which restarts at each stream-on, and the
    // sample's sequence, which does not.
    e.setTruthCallback([&](std::uint32_t frame, const SampleTruth& t) {
        frames.push_back(frame);
        sequences.push_back(t.sequence);
        rows.push_back(TruthCsvWriter::row(frame, t));
    });
    e.advanceTo(kT0 + 100 * kMs);
    feedText(e, "AT+STREAM_MODE=10001\r\n");
    // Index of the first row after the pause; 100 ms gives about 13 rows before it.
    const std::size_t beforePause = frames.size();
    ASSERT_GT(beforePause, 5u);
    e.advanceTo(kT0 + 500 * kMs);
    // Repeated stream-on lines, as the host sends them, start the count once.
    feedText(e, "\r\nAT+STREAM_MODE=10000\r\nAT+PC_STREAM=YES\r\nAT+STREAM_MODE=10000\r\n");
    e.advanceTo(kT0 + 600 * kMs);
    // Sent while already streaming, so it must not restart the frame count.
    feedText(e, "AT+STREAM_MODE=10000\r\n");
    e.advanceTo(kT0 + 1000 * kMs);
    ASSERT_GT(frames.size(), beforePause + 50);
    // The first pass looks back at i - 1, the last row before the pause, so the sequence is
    // checked across the gap as well.
    for (std::size_t i = beforePause; i < frames.size(); ++i) {
        EXPECT_EQ(i - beforePause + 1, frames[i]);
        EXPECT_EQ(sequences[i - 1] + 1, sequences[i]) << "the sample counter goes on";
    }

    // One header column per value of a row.
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    // 3 + 42 + 63 = 108 columns.
    EXPECT_EQ(3 + 6 * 7 + 21 * 3, columns(TruthCsvWriter::header()));
    EXPECT_EQ(columns(TruthCsvWriter::header()), columns(rows.back()));
    // rfind() at position 0 is a starts-with test: frame 1, then the sequence.
    EXPECT_EQ(0u, rows[beforePause].rfind("1," + std::to_string(sequences[beforePause]) + ",", 0));
}

TEST(GloveSimEngine, backlog_isCappedAndLostSamplesSkipSequences)
{
    GloveSimEngine e(configFor(true), kT0);
    // Five seconds pass with nobody taking output, so about 601 samples fall due and only about
    // one second's worth may be kept.
    e.advanceTo(kT0 + 5000 * kMs);
    const auto packets = decodeAll(e.takeAll());
    EXPECT_LE(packets.size(), 122u);
    EXPECT_GT(e.samplesSkipped(), 400u);
    // 5 s at 120 Hz ends at 600: the newest sample survives, and dropped ones use up their
    // numbers, so a reader can see the gap.
    EXPECT_EQ(packets.back().sequence, 600u);
}

TEST(GloveSimEngine, log_hasOneTimedLinePerCommand)
{
    GloveSimEngine e(configFor(true), kT0);
    std::vector<std::string> lines;
    e.setLogCallback([&](const std::string& l) { lines.push_back(l); });
    // The 901 ns at the end are cut, not rounded: the log shows 12.345678, where rounding would
    // give 12.345679.
    e.advanceTo(kT0 + 12'345'678'901);
    feedText(e, "AT+STREAM_MODE=10001\r\n");
    e.advanceTo(kT0 + 12'350 * kMs);
    e.feed(buildFrame(kCmdTxHeader, {}));
    std::vector<std::uint8_t> req(8, 0);
    writeU32(req, 0, 2048);
    writeU16(req, 4, 1024);
    e.feed(buildFrame(kCmdTxChunk, req));
    // A lone carriage return ends a command too.
    feedText(e, "AT+PR\r");
    auto bad = buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0));
    // One flipped bit in the last CRC byte; the frame is logged with its command number and
    // marked.
    bad.back() ^= 1;
    e.feed(bad);
    const std::vector<std::string> expected = {
        "12.345678 AT+STREAM_MODE=10001",
        "12.350000 FRAME 30200",
        "12.350000 FRAME 30201 offset=2048 count=1024",
        "12.350000 AT+PR",
        "12.350000 FRAME 1 BAD-CRC",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(e.timeSyncPulses(), 1u);
}

TEST(GloveSimEngine, framesSplitAcrossWrites_areAnsweredOnce)
{
    GloveSimEngine e(configFor(true), kT0);
    pause(e);
    const auto req = versionRequestBytes();
    for (std::uint8_t b : req) {
        // Checked before each byte goes in, so a reply that came before the frame was complete
        // would fail here.
        EXPECT_FALSE(e.hasOutput());
        e.feed(std::span<const std::uint8_t>(&b, 1));
    }
    const auto out = e.takeAll();
    EXPECT_EQ(findFrames(out).size(), 1u);
}

TEST(GloveSimEngine, halfAFrameThenSilence_isForgotten)
{
    GloveSimEngine e(configFor(true), kT0);
    pause(e);
    const auto req = versionRequestBytes();
    // 10 of 34 bytes. If they were still held after the silence, the first 24 bytes of the next
    // request would be taken as the rest of this frame, and the full request would get no answer.
    e.feed(std::span<const std::uint8_t>(req.data(), 10));
    e.advanceTo(kT0 + 600 * kMs);
    e.feed(req);
    EXPECT_TRUE(firstGoodFrame(e.takeAll(), kCmdVersionReply));
}
