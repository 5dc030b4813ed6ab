// Each fault switch of the simulated glove, set in-process on the engine: what
// the host then receives differs exactly where the switch says.
#include "GloveSimEngine.h"
#include "GloveSimTestUtil.h"
#include "SampleWire.h"
#include "SimFrame.h"

#include <gtest/gtest.h>

using namespace orv::glovesim;
using namespace orv::glovesim::test;

namespace {

// Engine times are nanoseconds, so kT0 + 500 * kMs reads as half a second after power-on.
constexpr std::int64_t kMs = 1'000'000;
// Power-on is not at clock zero: an engine that counted a delay from zero instead of from its
// start would act 77 ms early and fail the exact deadlines below.
constexpr std::int64_t kT0 = 77 * kMs;

struct Replies {
    bool version = false;
    bool tx = false;
    bool rx = false;
};

// Which of the three kinds of request get a good reply under these faults.
Replies probe(const Faults& faults)
{
    GloveSimConfig c;
    c.faults = faults;
    GloveSimEngine e(c, kT0);
    // Pauses the stream and drops what is already queued, so that each takeAll() below holds only
    // what came after its own request.
    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
    e.takeAll();
    Replies r;
    e.feed(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)));
    r.version = firstGoodFrame(e.takeAll(), kCmdVersionReply).has_value();
    e.feed(buildFrame(kCmdTxHeader, {}));
    r.tx = firstGoodFrame(e.takeAll(), kCmdTxHeader).has_value();
    // RX commands are numbered upwards from kCmdRxBase. Index 3 stands for the group, so a switch
    // that silenced only the first of them would fail the test.
    e.feed(buildFrame(kCmdRxBase + 3, {}));
    r.rx = firstGoodFrame(e.takeAll(), kCmdRxBase + 3).has_value();
    return r;
}

// Asks a glove that is not streaming for its TX header. Without a good reply the result is a
// default FoundFrame, so callers must check frameSize before they index the payload. blobOut, when
// given, receives the blob of the same engine, which the header's length and checksum can be
// compared with.
FoundFrame txHeader(const Faults& faults, std::vector<std::uint8_t>* blobOut = nullptr)
{
    GloveSimConfig c;
    c.faults = faults;
    c.streamAtPowerOn = false;
    GloveSimEngine e(c, kT0);
    e.feed(buildFrame(kCmdTxHeader, {}));
    if (blobOut)
        *blobOut = e.txBlob();
    return firstGoodFrame(e.takeAll(), kCmdTxHeader).value_or(FoundFrame{});
}

} // namespace

TEST(GloveSimFaults, noReply_silencesOnlyItsKind)
{
    struct Case {
        const char* name;
        Faults faults;
        Replies expected;
    };
    Faults all;
    all.noReplyVersion = all.noReplyTx = all.noReplyRx = true;
    Faults version;
    version.noReplyVersion = true;
    Faults tx;
    tx.noReplyTx = true;
    Faults rx;
    rx.noReplyRx = true;
    // The expected values stand in the order version, tx, rx. The single-switch rows also demand
    // the two other replies, so a switch that silences too much fails as surely as one that does
    // nothing.
    const Case cases[] = {
        {"none", Faults{}, {true, true, true}},
        {"all", all, {false, false, false}},
        {"version", version, {false, true, true}},
        {"tx", tx, {true, false, true}},
        {"rx", rx, {true, true, false}},
    };
    for (const Case& c : cases) {
        const Replies r = probe(c.faults);
        EXPECT_EQ(r.version, c.expected.version) << c.name;
        EXPECT_EQ(r.tx, c.expected.tx) << c.name;
        EXPECT_EQ(r.rx, c.expected.rx) << c.name;
    }
}

TEST(GloveSimFaults, badCrc_corruptsEveryReplyButNotTheSamples)
{
    GloveSimConfig c;
    c.faults.badCrc = true;
    GloveSimEngine e(c, kT0);
    e.advanceTo(kT0 + 100 * kMs);
    orv::wire::SampleStreamDecoder dec;
    std::vector<orv::wire::SamplePacket> packets;
    dec.push(e.takeAll(), packets);
    // At 8.333 ms a sample, 100 ms spans 12 periods, about 13 samples. The looser bound does not
    // depend on whether the one at the very edge is included.
    EXPECT_GT(packets.size(), 10u);
    EXPECT_EQ(dec.crcErrors(), 0u);

    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
    e.takeAll();
    e.feed(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)));
    // findFrames is used here because the frame must be seen although its check fails;
    // firstGoodFrame would not tell a damaged reply from a missing one.
    const auto frames = findFrames(e.takeAll());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, kCmdVersionReply);
    EXPECT_FALSE(frames[0].crcOk);
}

TEST(GloveSimFaults, garbage_surroundsSamplesAndReplies_whichStillDecode)
{
    GloveSimConfig c;
    c.faults.garbage = true;
    GloveSimEngine e(c, kT0);
    e.advanceTo(kT0 + 500 * kMs);
    orv::wire::SampleStreamDecoder dec;
    std::vector<orv::wire::SamplePacket> packets;
    const auto stream = e.takeAll();
    dec.push(stream, packets);
    // Sixty periods of 8.333 ms end just short of 500 ms, so samples 0 to 60 are due.
    EXPECT_EQ(packets.size(), 61u);
    EXPECT_GT(dec.skippedBytes(), 0u);
    // The sizes must balance: each byte belongs either to one of the 61 decoded packets or to the
    // skipped garbage, so no packet was cut or lost among it.
    EXPECT_EQ(stream.size(), 61 * orv::wire::kSamplePacketSize + dec.skippedBytes());

    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
    e.takeAll();
    e.feed(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)));
    const auto out = e.takeAll();
    // The version reply alone is 266 bytes long; anything above that is the garbage around it.
    EXPECT_GT(out.size(), 266u);
    EXPECT_TRUE(firstGoodFrame(out, kCmdVersionReply));
}

TEST(GloveSimFaults, stallAfter_endsSamplesThatLongAfterStreamStart)
{
    GloveSimConfig c;
    c.faults.stallAfterSec = 0.5;
    GloveSimEngine e(c, kT0);
    // The steps pass the stall at 500 ms and go on for another 1.5 s, so a stream that came back
    // by itself would raise the count above 61.
    for (int ms = 0; ms <= 2000; ms += 100)
        e.advanceTo(kT0 + ms * kMs);
    std::vector<orv::wire::SamplePacket> packets;
    orv::wire::SampleStreamDecoder().push(e.takeAll(), packets);
    EXPECT_EQ(packets.size(), 61u);   // t = 0 .. < 0.5 s at 8.333 ms
    EXPECT_TRUE(e.stalled());
    // With no stallForSec the stall has no end, and there is no time at which the engine needs
    // waking.
    EXPECT_EQ(e.nextDeadlineNs(), GloveSimEngine::kNever);

    // The stream still answers commands while stalled.
    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
    e.feed(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)));
    EXPECT_TRUE(firstGoodFrame(e.takeAll(), kCmdVersionReply));
}

TEST(GloveSimFaults, stallFor_resumesAfterTheStallAndLosesItsSamples)
{
    GloveSimConfig c;
    c.faults.stallAfterSec = 0.5;
    c.faults.stallForSec = 1.0;
    GloveSimEngine e(c, kT0);
    e.advanceTo(kT0 + 1000 * kMs);
    EXPECT_TRUE(e.stalled());
    EXPECT_EQ(e.nextDeadlineNs(), kT0 + 1500 * kMs) << "wakes up when the stall ends";
    std::vector<orv::wire::SamplePacket> before;
    orv::wire::SampleStreamDecoder().push(e.takeAll(), before);
    ASSERT_EQ(before.size(), 61u);

    e.advanceTo(kT0 + 2000 * kMs);
    EXPECT_FALSE(e.stalled());
    std::vector<orv::wire::SamplePacket> after;
    orv::wire::SampleStreamDecoder().push(e.takeAll(), after);
    // front() on an empty vector is undefined, so the test has to stop here if nothing resumed.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().sequence, 181u) << "sample 181 is the first due after 1.5 s";
    EXPECT_EQ(after.size(), 60u);   // > 1.5 .. 2.0 s
    // Samples 61 to 180 fell due during the stall and are dropped, not sent late: 61 before, 120
    // skipped and 60 after make the 241 samples of two seconds, numbered 0 to 240. Sequence
    // numbers keep counting through the gap.
    EXPECT_EQ(e.samplesSkipped(), 120u);
}

TEST(GloveSimFaults, flip_damagesSamplesThatFailTheirCrc)
{
    GloveSimConfig c;
    c.faults.flipChance = 0.001;
    GloveSimEngine e(c, kT0);
    orv::wire::SampleStreamDecoder decoder;
    std::vector<orv::wire::SamplePacket> packets;
    for (int ms = 100; ms <= 20000; ms += 100) {
        e.advanceTo(kT0 + ms * kMs);
        decoder.push(e.takeAll(), packets);
    }
    const std::uint32_t sent = e.samplesSent();
    // Twenty seconds at 8.333 ms give about 2400 samples, enough for the damaged share to settle
    // near its expected value.
    ASSERT_GT(sent, 2000u);
    // About a fifth of the 226 bytes long tails get a flip at this chance.
    EXPECT_GT(e.samplesDamaged(), sent / 8);
    // Taken per byte, the chance of at least one flip is 1 - 0.999^226, about 0.20, which lies
    // well inside the limits of 1/8 and 1/3.
    EXPECT_LT(e.samplesDamaged(), sent / 3);
    // One damaged sample costs exactly one CRC error and one packet. If a flip made the decoder
    // lose its place, neighbouring samples would go too and these two equalities would break.
    EXPECT_EQ(decoder.crcErrors(), e.samplesDamaged());
    EXPECT_EQ(packets.size(), sent - e.samplesDamaged());
}

TEST(GloveSimFaults, hangupAfter_isDueThatLongAfterPowerOn)
{
    GloveSimConfig c;
    c.faults.hangupAfterSec = 1.5;
    GloveSimEngine e(c, kT0);
    e.advanceTo(kT0 + 1499 * kMs);
    EXPECT_FALSE(e.hangupDue());
    // The deadline itself counts as due: 1499 ms is too early, 1500 ms is enough.
    e.advanceTo(kT0 + 1500 * kMs);
    EXPECT_TRUE(e.hangupDue());
    EXPECT_EQ(GloveSimEngine(GloveSimConfig{}, kT0).hangupDeadlineNs(), GloveSimEngine::kNever);
}

TEST(GloveSimFaults, hangupStreaming_countsFromTheHostsFirstStreamOn)
{
    GloveSimConfig c;
    c.faults.hangupStreamingSec = 1.0;
    GloveSimEngine e(c, kT0);
    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
    e.advanceTo(kT0 + 5000 * kMs);   // a slow download: no hang-up yet
    EXPECT_FALSE(e.hangupDue());
    EXPECT_EQ(e.hangupDeadlineNs(), GloveSimEngine::kNever);
    // feed() takes no time, so the command counts from the last advanceTo, 5000 ms, which puts the
    // hang-up at 6000 ms.
    e.feed(bytesOf("AT+STREAM_MODE=10000\r\n"));
    e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));   // a later pause and restart does not move it
    e.advanceTo(kT0 + 5500 * kMs);
    // The stream is paused when the deadline comes, and the hang-up is still due. Had the restart
    // reset the count, it would have moved past 6000 ms.
    e.feed(bytesOf("AT+STREAM_MODE=10000\r\n"));
    e.advanceTo(kT0 + 5999 * kMs);
    EXPECT_FALSE(e.hangupDue());
    e.advanceTo(kT0 + 6000 * kMs);
    EXPECT_TRUE(e.hangupDue());
}

TEST(GloveSimFaults, txHeaderFields_followTheSwitches)
{
    struct Case {
        const char* name;
        int status;
        std::int64_t size;
        std::int64_t max;
        bool maxAbsent;
        std::size_t frameSize;
        std::uint32_t total;
    };
    // A size of -1 leaves the usual 6000-byte blob. Leaving out the max field shortens the frame
    // by its four bytes, from 26 to 22.
    const Case cases[] = {
        {"default", 0, -1, 32504, false, 26, 6000},
        {"status 0x13", 0x13, -1, 32504, false, 26, 6000},
        {"40000 without max", 0, 40000, 32504, true, 22, 40000},
        {"40000 with max 65536", 0, 40000, 65536, false, 26, 40000},
    };
    for (const Case& c : cases) {
        Faults f;
        f.txStatus = c.status;
        f.txSize = c.size;
        f.txMax = c.max;
        f.txMaxAbsent = c.maxAbsent;
        std::vector<std::uint8_t> blob;
        const FoundFrame h = txHeader(f, &blob);
        // Must stay an ASSERT: the payload reads below would run past the end of an empty or short
        // reply.
        ASSERT_EQ(h.frameSize, c.frameSize) << c.name;
        EXPECT_EQ(h.payload[0], c.status) << c.name;
        EXPECT_EQ(readU32(h.payload, 4), c.total) << c.name;
        EXPECT_EQ(blob.size(), c.total) << c.name;
        // The checksum has to cover the resized blob, not the usual one, or a host would reject
        // the download after its last chunk.
        EXPECT_EQ(readU32(h.payload, 8), orv::wire::frameCrc32(blob)) << c.name;
        if (!c.maxAbsent) {
            EXPECT_EQ(readU32(h.payload, 12), static_cast<std::uint32_t>(c.max)) << c.name;
        }
    }
}

TEST(GloveSimFaults, largeTxBlob_isServedInFortyChunks)
{
    GloveSimConfig c;
    c.streamAtPowerOn = false;
    c.faults.txSize = 40000;
    c.faults.txMax = 65536;
    GloveSimEngine e(c, kT0);
    std::vector<std::uint8_t> data;
    int chunks = 0;
    while (data.size() < 40000) {
        std::vector<std::uint8_t> req(8, 0);
        // A request holds the offset at byte 0 and the length at byte 4; the rest stays zero.
        writeU32(req, 0, static_cast<std::uint32_t>(data.size()));
        writeU16(req, 4, static_cast<std::uint16_t>(std::min<std::size_t>(40000 - data.size(), 1024)));
        e.feed(buildFrame(kCmdTxChunk, req));
        const auto f = firstGoodFrame(e.takeAll(), kCmdTxChunk);
        // Without this stop a missing reply would leave data.size() unchanged and the loop would
        // repeat the same request for ever.
        ASSERT_TRUE(f);
        // The first 16 payload bytes precede the chunk's data and are not part of the blob.
        data.insert(data.end(), f->payload.begin() + 16, f->payload.end());
        ++chunks;
    }
    // 39 chunks of 1024 bytes make 39936; the fortieth carries the last 64.
    EXPECT_EQ(chunks, 40);
    EXPECT_EQ(data, e.txBlob());
    orv::wire::TxParams tx;
    EXPECT_TRUE(orv::wire::parseTxBlob(data, &tx, nullptr));
}

TEST(GloveSimFaults, rxLength_isAnnouncedInsteadOfTheRealOne)
{
    GloveSimConfig c;
    c.streamAtPowerOn = false;
    c.faults.rxLength = 16385;
    GloveSimEngine e(c, kT0);
    e.feed(buildFrame(kCmdRxBase, {}));
    const auto f = firstGoodFrame(e.takeAll(), kCmdRxBase);
    ASSERT_TRUE(f);
    EXPECT_EQ(readU32(f->payload, 8), 16385u);
    // Only the announced length is off; the leading field stays zero, as in a normal reply, so the
    // host has to judge the length itself.
    EXPECT_EQ(readU16(f->payload, 0), 0);
}
