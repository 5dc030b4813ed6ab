// Drives the sample stream encoder and the pure and incremental decoders with
// byte strings built in memory: good packets, damage, garbage and splits.
#include "Crc32.h"
#include "SampleWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>
#include <string>

using namespace orv::wire;

namespace {

// Every field follows from seq alone, so a test can rebuild the expected packet from its number
// instead of keeping a copy. The values include negative numbers and both ends of the 16-bit
// range, to catch lost signs and cut-off bytes.
SamplePacket makePacket(std::uint32_t seq)
{
    SamplePacket p;
    p.sequence = seq;
    // Unsigned arithmetic, so a large seq such as 0x01020304 wraps around with a defined result.
    p.deviceTimeUs = 1000000u + seq * 8333u;
    // The largest coupling magnitude is 3641 * 8 + 100 * 5 = 29628, which still fits in 16 bits.
    // The exponents run 3, 1, -1, -3, -5, -7, so both signs occur and no two nodes are alike.
    for (int i = 0; i < 6; ++i) {
        NodeSample& n = p.node[i];
        for (int k = 0; k < 9; ++k)
            n.coupling[k] = static_cast<std::int16_t>((k % 2 ? -1 : 1) * (3641 * k + 100 * i));
        n.couplingExp = static_cast<std::int8_t>(3 - 2 * i);
        n.acc[0] = static_cast<std::int16_t>(2048 + i);
        n.acc[1] = -1;
        n.acc[2] = -2048;
        n.gyro[0] = 16;
        n.gyro[1] = static_cast<std::int16_t>(-32768 + i);
        n.gyro[2] = 32767;
        n.flags = static_cast<std::uint8_t>(i % 8);
    }
    p.sourceAcc[2] = 2048;
    p.sourceGyro[0] = -16;
    p.sourceQuat[0] = 1;
    p.sourceQuat[3] = 32000;
    p.sourceFlags = kSourceImuValid | kSourceAttitudeValid;
    p.batteryPercent = 87;
    return p;
}

// Goes field by field because a memcmp of the whole struct would also compare any padding, whose
// content is not defined.
void expectSame(const SamplePacket& a, const SamplePacket& b)
{
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.deviceTimeUs, b.deviceTimeUs);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, std::memcmp(a.node[i].coupling, b.node[i].coupling, sizeof a.node[i].coupling));
        EXPECT_EQ(a.node[i].couplingExp, b.node[i].couplingExp);
        EXPECT_EQ(0, std::memcmp(a.node[i].acc, b.node[i].acc, sizeof a.node[i].acc));
        EXPECT_EQ(0, std::memcmp(a.node[i].gyro, b.node[i].gyro, sizeof a.node[i].gyro));
        EXPECT_EQ(a.node[i].flags, b.node[i].flags);
    }
    EXPECT_EQ(0, std::memcmp(a.sourceAcc, b.sourceAcc, sizeof a.sourceAcc));
    EXPECT_EQ(0, std::memcmp(a.sourceGyro, b.sourceGyro, sizeof a.sourceGyro));
    EXPECT_EQ(0, std::memcmp(a.sourceQuat, b.sourceQuat, sizeof a.sourceQuat));
    EXPECT_EQ(a.sourceFlags, b.sourceFlags);
    EXPECT_EQ(a.batteryPercent, b.batteryPercent);
}

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// Takes each matrix through packCoupling, the encoder, the decoder and unpackCoupling, so the
// error measured is that of the whole path. Node 2 stands for any node.
TEST(GlovewireSample, couplingPacked_keepsEachValueToTheLargestOnesPrecision)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double s[3][3];
        bool zeros;
    };
    // Small entries share the scale of the largest. In the first case the largest is 74, so the
    // tolerance is 74 / 32767, about 0.0023, and the 0.001 entry may come back as zero. One NaN
    // makes the whole matrix zero, not just its own entry.
    const Case cases[] = {
        {"near the source", {{37.0, -12.5, 3.0}, {0.001, 74.0, -0.5}, {2.0, 1.0, -36.9}}, false},
        {"far away", {{0.064, -0.0021, 0.0003}, {-0.03, 0.0, 0.017}, {1e-6, 0.01, -0.05}}, false},
        {"negative largest", {{-1.0, 0.5, 0.25}, {0, 0, 0}, {0, 0, 0.125}}, false},
        {"all zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true},
        {"not a number", {{1, nan, 0}, {0, 1, 0}, {0, 0, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSample n;
        packCoupling(c.s, n);
        const Bytes bytes = [&] {
            SamplePacket p;
            p.node[2] = n;
            return encodeSample(p);
        }();
        SamplePacket back;
        ASSERT_EQ(DecodeStatus::Packet, decodeSample(bytes, &back).status);
        double out[3][3];
        unpackCoupling(back.node[2], out);
        // Non-finite entries count as 0 here; the case that has one expects exact zeros and does
        // not use this value.
        double largest = 0;
        for (const auto& row : c.s)
            for (double v : row)
                largest = std::max(largest, std::isfinite(v) ? std::abs(v) : 0.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(c.zeros ? 0.0 : c.s[i][j], out[i][j], c.zeros ? 0.0 : largest / 32767.0) << i << j;
    }
}

// Fixed answers pin the CRC variant itself. Round trips alone would still pass if writer and
// reader shared the same wrong one.
TEST(GlovewireCrc, checkValues)
{
    const std::string abc = "abc";
    const std::string digits = "123456789";
    EXPECT_EQ(0xCBA7F2E7u, frameCrc32(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size(), 1));
    EXPECT_EQ(0x3A8639CBu, frameCrc32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size(), 1));
}

TEST(GlovewireSample, encodedLayout_fixedHeaderAndFieldOffsets)
{
    // Four different bytes in the sequence make a swapped order visible. The body starts at offset
    // 4: eight bytes of sequence and time, then six nodes of 32 bytes up to body offset 200, then
    // 20 bytes of source readings, which puts the source flags at 220 and the battery at 221.
    // Within a node nine 16-bit couplings fill bytes 0 to 17, the exponent is byte 18 and the
    // flags are byte 31.
    const Bytes bytes = encodeSample(makePacket(0x01020304));
    ASSERT_EQ(kSamplePacketSize, bytes.size());
    EXPECT_EQ(0xA5, bytes[0]);
    EXPECT_EQ(0x5A, bytes[1]);
    EXPECT_EQ(kSampleType, bytes[2]);
    EXPECT_EQ(kSampleBodySize, bytes[3]);
    EXPECT_EQ(0x04, bytes[4]); // sequence, little-endian
    EXPECT_EQ(0x01, bytes[7]);
    EXPECT_EQ(87, bytes[4 + 221]); // battery
    EXPECT_EQ(kSourceImuValid | kSourceAttitudeValid, bytes[4 + 220]);
    EXPECT_EQ(5 % 8, bytes[4 + 8 + 5 * 32 + 31]); // forearm flags
    EXPECT_EQ(0xFF, bytes[4 + 8 + 2 * 32 + 18]); // middle finger's coupling exponent, -1
}

// consumed is how many bytes the caller may drop before the next call; it is 0 while a packet may
// still be completed.
struct DecodeCase {
    const char* name;
    Bytes bytes;
    DecodeStatus status;
    std::size_t consumed;
    bool crcError;
};

TEST(GlovewireSample, decodeSample_table)
{
    const Bytes good = encodeSample(makePacket(7));
    Bytes badCrc = good;
    // Byte 100 lies in the body, so the header still looks right and only the CRC can tell.
    badCrc[100] ^= 0x40;
    Bytes badLength = good;
    // The CRC is not renewed here or for badType, yet neither case expects crcError: the header
    // has to be checked before the CRC.
    badLength[3] = kSampleBodySize - 1;
    Bytes badType = good;
    badType[2] = 0x01;   // the older stream of finished poses
    const Bytes truncated(good.begin(), good.end() - 1);

    // A rejected packet gives up just one byte, because a good packet may begin inside the bytes
    // it claims. Plain garbage is dropped up to the next 0xA5: in {0x00, 0x11, 0x5A, 0xA5, 0x5A}
    // that is three bytes, and without any 0xA5 it is the whole input.
    const DecodeCase cases[] = {
        {"empty", {}, DecodeStatus::NeedMore, 0, false},
        {"good", good, DecodeStatus::Packet, kSamplePacketSize, false},
        {"good plus tail", concat({good, {0xA5}}), DecodeStatus::Packet, kSamplePacketSize, false},
        {"truncated", truncated, DecodeStatus::NeedMore, 0, false},
        {"sync only", {0xA5}, DecodeStatus::NeedMore, 0, false},
        {"header only", {0xA5, 0x5A, kSampleType}, DecodeStatus::NeedMore, 0, false},
        {"bad crc", badCrc, DecodeStatus::Skip, 1, true},
        {"wrong length byte", badLength, DecodeStatus::Skip, 1, false},
        {"wrong type", badType, DecodeStatus::Skip, 1, false},
        {"second sync wrong", {0xA5, 0xA5, 0x5A}, DecodeStatus::Skip, 1, false},
        {"garbage to next sync", {0x00, 0x11, 0x5A, 0xA5, 0x5A}, DecodeStatus::Skip, 3, false},
        {"garbage without sync", {0x01, 0x02, 0x03}, DecodeStatus::Skip, 3, false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SamplePacket out;
        const DecodeResult r = decodeSample(c.bytes, &out);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.consumed, r.consumed);
        EXPECT_EQ(c.crcError, r.crcError);
        if (r.status == DecodeStatus::Packet)
            expectSame(makePacket(7), out);
    }
}

TEST(GlovewireSample, streamSplitAtEveryByte_yieldsOnePacketEachTime)
{
    const Bytes good = encodeSample(makePacket(42));
    // Both ends are included, so the first or the second push may be empty.
    for (std::size_t cut = 0; cut <= good.size(); ++cut) {
        SCOPED_TRACE(cut);
        SampleStreamDecoder decoder;
        std::vector<SamplePacket> out;
        decoder.push(std::span(good).first(cut), out);
        // The packet must appear with its last byte and not before.
        EXPECT_EQ(cut == good.size() ? 1u : 0u, out.size());
        decoder.push(std::span(good).subspan(cut), out);
        ASSERT_EQ(1u, out.size());
        expectSame(makePacket(42), out[0]);
        // Bytes waiting for the rest of their packet must not be counted as skipped.
        EXPECT_EQ(0u, decoder.skippedBytes());
        EXPECT_EQ(0u, decoder.crcErrors());
    }
}

// resyncs counts unbroken runs of skipped bytes, not bytes or damaged packets: two damaged packets
// in a row make one resync but two CRC errors.
struct StreamCase {
    const char* name;
    Bytes bytes;
    std::vector<std::uint32_t> sequences;
    std::uint64_t crcErrors;
    std::uint64_t skipped;
    std::uint64_t resyncs;
};

TEST(GlovewireSample, streamDecoder_table)
{
    const Bytes p1 = encodeSample(makePacket(1));
    const Bytes p2 = encodeSample(makePacket(2));
    Bytes damaged = encodeSample(makePacket(9));
    damaged[50] ^= 0xFF;
    Bytes wrongLength = encodeSample(makePacket(9));
    // A wrong length fails at the header, so this packet adds skipped bytes but no CRC error.
    wrongLength[3] = 0x10;
    // A packet whose tail was lost, directly followed by a good one: the good
    // packet sits inside the bytes the damaged one claims.
    const Bytes cutShort(p1.begin(), p1.begin() + 100);

    // In the cut-short case the decoder fills the missing tail with the start of p2, and the CRC
    // fails once. It then moves on byte by byte, so p2 is found after exactly 100 skipped bytes.
    // Had it dropped the full claimed length, p2 would be lost as well. The last case has two
    // separate runs of two bytes, hence 4 skipped and 2 resyncs.
    const StreamCase cases[] = {
        {"two packets in one push", concat({p1, p2}), {1, 2}, 0, 0, 0},
        {"garbage then packet", concat({{0x00, 0xA5, 0x17, 0xFF, 0x5A}, p2}), {2}, 0, 5, 1},
        {"bad crc then packet", concat({damaged, p2}), {2}, 1, kSamplePacketSize, 1},
        {"wrong length then packet", concat({wrongLength, p1}), {1}, 0, kSamplePacketSize, 1},
        {"packet hidden in a cut-short one", concat({cutShort, p2}), {2}, 1, 100, 1},
        {"good, damaged, good", concat({p1, damaged, p2}), {1, 2}, 1, kSamplePacketSize, 1},
        {"two damaged between good ones", concat({p1, damaged, damaged, p2}), {1, 2}, 2, 2 * kSamplePacketSize, 1},
        {"garbage, good, garbage, good", concat({{0x13, 0x7E}, p1, {0xA5, 0x00}, p2}), {1, 2}, 0, 4, 2},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        SampleStreamDecoder decoder;
        std::vector<SamplePacket> out;
        // push returns the packets it added in this call, which here is all of them, as the
        // decoder is new and gets everything at once.
        EXPECT_EQ(c.sequences.size(), decoder.push(c.bytes, out));
        ASSERT_EQ(c.sequences.size(), out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(c.sequences[i], out[i].sequence);
        EXPECT_EQ(c.sequences.size(), decoder.packets());
        EXPECT_EQ(c.crcErrors, decoder.crcErrors());
        EXPECT_EQ(c.skipped, decoder.skippedBytes());
        EXPECT_EQ(c.resyncs, decoder.resyncs());
    }
}

// Bytes flipped at random, as a noisy radio link does: a packet is lost only
// when one of its own bytes was hit, never because a neighbour was.
TEST(GlovewireSample, randomByteFlips_loseOnlyTheDamagedPackets)
{
    struct FlipCase {
        double chance;   // per byte
        std::uint32_t seed;
    };
    // A packet has at least 226 bytes, so at 0.001 roughly four in five come through, at 0.01
    // about one in ten, and at 0.05 almost none, which tests mainly that damage is never taken for
    // a packet.
    const FlipCase cases[] = {{0.001, 7}, {0.01, 11}, {0.05, 3}};
    for (const FlipCase& c : cases) {
        SCOPED_TRACE(c.chance);
        // Fixed seeds make a failure repeatable; the same generator later picks the chunk sizes.
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        constexpr std::uint32_t kPackets = 4000;
        Bytes stream;
        std::vector<bool> hit(kPackets, false);
        for (std::uint32_t seq = 0; seq < kPackets; ++seq) {
            Bytes packet = encodeSample(makePacket(seq));
            for (std::uint8_t& b : packet) {
                if (uniform(rng) < c.chance) {
                    // Flipping a single bit always changes the byte, and each byte is visited
                    // once, so no flip can undo another and hit is exact.
                    b ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                    hit[seq] = true;
                }
            }
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
        SampleStreamDecoder decoder;
        std::vector<SamplePacket> out;
        for (std::size_t offset = 0; offset < stream.size();) {
            // Chunks of 1 to 4096 bytes, so packets are split at arbitrary places and one push may
            // carry many.
            const std::size_t n = std::min<std::size_t>(stream.size() - offset, 1 + rng() % 4096);
            decoder.push(std::span(stream).subspan(offset, n), out);
            offset += n;
        }
        std::vector<std::uint32_t> expected;
        for (std::uint32_t seq = 0; seq < kPackets; ++seq)
            if (!hit[seq])
                expected.push_back(seq);
        std::vector<std::uint32_t> got;
        for (const SamplePacket& p : out)
            got.push_back(p.sequence);
        // Comparing the whole lists catches lost, invented, repeated and reordered packets alike.
        EXPECT_EQ(expected, got);
    }
}

TEST(GlovewireSample, streamDecoder_byteByByteAndReset)
{
    // The stray 0xA5 stands right before the packet's own 0xA5, so the decoder must drop the first
    // and still keep the second as a sync byte.
    const Bytes stream = concat({{0x33, 0xA5}, encodeSample(makePacket(5)), encodeSample(makePacket(6))});
    SampleStreamDecoder decoder;
    std::vector<SamplePacket> out;
    // Each span points at the loop variable, which is gone by the next push, so the decoder has to
    // keep its own copy of unfinished bytes.
    for (std::uint8_t b : stream)
        decoder.push(std::span(&b, 1), out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(5u, out[0].sequence);
    EXPECT_EQ(6u, out[1].sequence);
    EXPECT_EQ(2u, decoder.skippedBytes());

    // A half packet left pending is dropped by reset.
    decoder.push(std::span(stream).first(100), out);
    // The 100 bytes began with the two garbage bytes, so the zero counts below show that reset
    // clears the counters along with the buffer. The output vector belongs to the caller and keeps
    // its two packets, which makes the next one the third.
    decoder.reset();
    EXPECT_EQ(0u, decoder.packets());
    decoder.push(encodeSample(makePacket(8)), out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(8u, out[2].sequence);
    EXPECT_EQ(0u, decoder.skippedBytes());
}
