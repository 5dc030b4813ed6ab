/*
 * Turns sample packets into bytes and back, and finds packets in a byte stream that may be cut
 * anywhere or contain junk. encodeSample() and decodeSample() share one layout: a 4-byte header, a
 * 222-byte body with six nodes and the source block, then the CRC. SampleStreamDecoder::push()
 * calls decodeSample() repeatedly, keeps the undecoded tail for the next call and counts what it
 * had to skip. Couplings travel as nine 16-bit mantissas with one shared exponent per node.
 */
#include "SampleWire.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <algorithm>
#include <cmath>

namespace orv::wire {
namespace {

constexpr std::size_t kHeaderSize = 4;
// Counted from the packet start (4 + 222 = 226), while the two offsets below count from the start
// of the body.
constexpr std::size_t kCrcOffset = kHeaderSize + kSampleBodySize;
constexpr std::size_t kNodesOffset = 8;
constexpr std::size_t kSourceOffset = kNodesOffset + 6 * kNodeWireSize; // 200

static_assert(kSourceOffset == 200);
static_assert(kSampleBodySize == kSourceOffset + 22);
static_assert(kSamplePacketSize == kCrcOffset + 4);

void writeI16Array(std::uint8_t* p, const std::int16_t* values, int count)
{
    for (int i = 0; i < count; ++i)
        writeI16(p + 2 * i, values[i]);
}

void readI16Array(const std::uint8_t* p, std::int16_t* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = readI16(p + 2 * i);
}

// Packs 32 bytes without padding: coupling 0-17, exponent 18, acc 19-24, gyro 25-30, flags 31.
// decodeNode() must mirror it.
void encodeNode(std::uint8_t* p, const NodeSample& node)
{
    writeI16Array(p, node.coupling, 9);
    p[18] = static_cast<std::uint8_t>(node.couplingExp);
    writeI16Array(p + 19, node.acc, 3);
    writeI16Array(p + 25, node.gyro, 3);
    p[31] = node.flags;
}

void decodeNode(const std::uint8_t* p, NodeSample& node)
{
    readI16Array(p, node.coupling, 9);
    // Goes back through int8_t so that negative exponents, used when the largest coupling is below
    // 0.5, keep their sign.
    node.couplingExp = static_cast<std::int8_t>(p[18]);
    readI16Array(p + 19, node.acc, 3);
    readI16Array(p + 25, node.gyro, 3);
    node.flags = p[31];
}

DecodeResult skip(std::size_t count, bool crcError = false)
{
    DecodeResult r;
    r.status = DecodeStatus::Skip;
    r.consumed = count;
    r.crcError = crcError;
    return r;
}

} // namespace

void packCoupling(const double s[3][3], NodeSample& node)
{
    double largest = 0;
    bool finite = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            finite = finite && std::isfinite(s[i][j]);
            largest = std::max(largest, std::abs(s[i][j]));
        }
    // A NaN can slip past std::max, hence the separate finite flag; a non-finite or all-zero
    // matrix is stored as zeros with exponent 0.
    if (!finite || largest <= 0) {
        std::fill(std::begin(node.coupling), std::end(node.coupling), std::int16_t{0});
        node.couplingExp = 0;
        return;
    }
    int e = 0;
    std::frexp(largest, &e);   // largest = f * 2^e, 0.5 <= f < 1
    e = std::clamp(e, -127, 127);
    // The largest entry sets the scale for all nine: 0.3 = 0.6 * 2^-1 gives e = -1, so it is
    // stored as 0.6 * kCouplingMantissa, rounded.
    const double scale = kCouplingMantissa / std::ldexp(1.0, e);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            node.coupling[3 * i + j] = static_cast<std::int16_t>(
                std::clamp(std::lround(s[i][j] * scale), -32767L, 32767L));
    node.couplingExp = static_cast<std::int8_t>(e);
}

void unpackCoupling(const NodeSample& node, double s[3][3])
{
    const double scale = std::ldexp(1.0, node.couplingExp) / kCouplingMantissa;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = node.coupling[3 * i + j] * scale;
}

std::vector<std::uint8_t> encodeSample(const SamplePacket& packet)
{
    std::vector<std::uint8_t> out(kSamplePacketSize, 0);
    std::uint8_t* p = out.data();
    p[0] = kSampleSync0;
    p[1] = kSampleSync1;
    p[2] = kSampleType;
    p[3] = static_cast<std::uint8_t>(kSampleBodySize);
    std::uint8_t* body = p + kHeaderSize;
    writeU32(body + 0, packet.sequence);
    writeU32(body + 4, packet.deviceTimeUs);
    for (int i = 0; i < 6; ++i)
        encodeNode(body + kNodesOffset + i * kNodeWireSize, packet.node[i]);
    writeI16Array(body + kSourceOffset, packet.sourceAcc, 3);
    writeI16Array(body + kSourceOffset + 6, packet.sourceGyro, 3);
    writeI16Array(body + kSourceOffset + 12, packet.sourceQuat, 4);
    body[kSourceOffset + 20] = packet.sourceFlags;
    body[kSourceOffset + 21] = packet.batteryPercent;
    writeU32(p + kCrcOffset, frameCrc32(p, kCrcOffset, 1));
    return out;
}

// Returns a default result while the bytes could still grow into a packet, and a skip as soon as
// they cannot. Header bytes are tested before the full length, so a false start is dropped without
// waiting for 230 bytes.
DecodeResult decodeSample(std::span<const std::uint8_t> bytes, SamplePacket* out)
{
    if (bytes.empty())
        return DecodeResult{};
    if (bytes[0] != kSampleSync0) {
        // Jump straight to the next byte that could start a packet.
        const auto next = std::find(bytes.begin() + 1, bytes.end(), kSampleSync0);
        // The search began at index 1, so at least one byte is consumed and the loop in push()
        // advances; with no sync byte found, all bytes go.
        return skip(static_cast<std::size_t>(next - bytes.begin()));
    }
    if (bytes.size() < 2)
        return DecodeResult{};
    if (bytes[1] != kSampleSync1)
        return skip(1);
    if (bytes.size() < kHeaderSize)
        return DecodeResult{};
    if (bytes[2] != kSampleType || bytes[3] != kSampleBodySize)
        return skip(1);
    if (bytes.size() < kSamplePacketSize)
        return DecodeResult{};

    const std::uint8_t* p = bytes.data();
    if (readU32(p + kCrcOffset) != frameCrc32(p, kCrcOffset, 1))
        // Only one byte: a real packet may start inside the damaged one.
        return skip(1, true);

    if (out) {
        const std::uint8_t* body = p + kHeaderSize;
        out->sequence = readU32(body + 0);
        out->deviceTimeUs = readU32(body + 4);
        for (int i = 0; i < 6; ++i)
            decodeNode(body + kNodesOffset + i * kNodeWireSize, out->node[i]);
        readI16Array(body + kSourceOffset, out->sourceAcc, 3);
        readI16Array(body + kSourceOffset + 6, out->sourceGyro, 3);
        readI16Array(body + kSourceOffset + 12, out->sourceQuat, 4);
        out->sourceFlags = body[kSourceOffset + 20];
        out->batteryPercent = body[kSourceOffset + 21];
    }
    DecodeResult r;
    r.status = DecodeStatus::Packet;
    r.consumed = kSamplePacketSize;
    return r;
}

std::size_t SampleStreamDecoder::push(std::span<const std::uint8_t> bytes, std::vector<SamplePacket>& out)
{
    // Decode straight from the caller's bytes when nothing is pending; copy only
    // the unfinished tail.
    std::span<const std::uint8_t> view = bytes;
    if (!m_pending.empty()) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        // The view points into m_pending from here on, so m_pending must not change until the loop
        // is done.
        view = m_pending;
    }

    std::size_t offset = 0;
    std::size_t added = 0;
    SamplePacket packet;
    while (offset < view.size()) {
        const DecodeResult r = decodeSample(view.subspan(offset), &packet);
        if (r.status == DecodeStatus::NeedMore)
            break;
        offset += r.consumed;
        if (r.status == DecodeStatus::Packet) {
            out.push_back(packet);
            ++added;
            ++m_packets;
            m_skipping = false;
        } else {
            // A run of skips counts as one resync, even across calls, since m_skipping persists
            // until the next good packet.
            if (!m_skipping)
                ++m_resyncs;
            m_skipping = true;
            m_skippedBytes += r.consumed;
            if (r.crcError)
                ++m_crcErrors;
        }
    }

    // Still empty only if the loop read the caller's bytes directly, so this tells which buffer
    // offset refers to. Either way less than one packet, at most 229 bytes, is left over.
    if (m_pending.empty()) {
        m_pending.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
    } else {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return added;
}

// Also drops a half-received packet, so the next push() decodes its bytes on their own.
void SampleStreamDecoder::reset()
{
    m_pending.clear();
    m_packets = 0;
    m_crcErrors = 0;
    m_skippedBytes = 0;
    m_resyncs = 0;
    m_skipping = false;
}

} // namespace orv::wire
