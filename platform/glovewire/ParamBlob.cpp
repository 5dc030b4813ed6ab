/*
 * Builds and checks the binary parameter blobs of the transmitter (OTX1) and the receiver (ORX1),
 * and derives repeatable parameters from a serial number or node id. A maker writes the header
 * fields, then fillAndSeal() pads the body and appends the CRC. A parser runs checkBlob() before
 * it reads its fields and hands out a result only when the values pass. Field offsets are written
 * out separately in maker and parser, so a layout change has to touch both.
 */
#include "ParamBlob.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv::wire {
namespace {

constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kTxSizeOffset = 24;
constexpr std::size_t kRxSizeOffset = 72;

// Expects a finished header, because the CRC covers everything before the last four bytes. The
// filler depends only on the position, for example byte 100 becomes (3100 + 7) & 0xFF = 35, so
// equal parameters and size give identical blobs.
void fillAndSeal(std::vector<std::uint8_t>& blob, std::size_t headerSize)
{
    const std::size_t crcOffset = blob.size() - 4;
    for (std::size_t i = headerSize; i < crcOffset; ++i)
        blob[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
    writeU32(blob.data() + crcOffset, frameCrc32(blob.data(), crcOffset, 1));
}

// Shared frame checks of both blob kinds; the caller reads the fields.
bool checkBlob(std::span<const std::uint8_t> blob, const char* magic, std::size_t headerSize,
               std::size_t sizeOffset, std::string* error)
{
    auto fail = [error](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    if (blob.size() < 4 || std::memcmp(blob.data(), magic, 4) != 0)
        return fail(blob.size() < 4 ? "数据过短" : "魔数不符");
    // Past this test the fixed header and the CRC are known to be present, so the later reads at
    // header offsets stay inside the blob.
    if (blob.size() < headerSize + 4)
        return fail("数据过短");
    if (readU32(blob.data() + 4) != kFormatVersion)
        return fail("格式版本不支持");
    if (readU32(blob.data() + sizeOffset) != blob.size())
        return fail("长度字段与文件大小不符");
    const std::size_t crcOffset = blob.size() - 4;
    if (readU32(blob.data() + crcOffset) != frameCrc32(blob.data(), crcOffset, 1))
        return fail("CRC 校验失败");
    return true;
}

// FNV-1a over 32-bit words, then a splitmix finaliser: stable across builds.
std::uint64_t hashWords(const std::uint32_t* words, int count, std::uint32_t salt)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint32_t w) {
        for (int k = 0; k < 4; ++k) {
            h ^= (w >> (8 * k)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    };
    for (int i = 0; i < count; ++i)
        mix(words[i]);
    // The salt keeps streams apart that start from the same words, such as a transmitter and a
    // receiver, or two channels of one node.
    mix(salt);
    return h;
}

// Splitmix64 generator: the state advances by a fixed step and next() scrambles a copy of it, so
// one seed replays the same sequence.
class UnitStream {
public:
    explicit UnitStream(std::uint64_t seed) : m_state(seed) {}
    // Uniform in [-1, 1].
    double next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // The top 53 bits fit a double exactly: 0 gives -1, 2^52 gives 0, and the largest value
        // stays just below 1.
        return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
    }

private:
    std::uint64_t m_state;
};

} // namespace

std::vector<std::uint8_t> makeTxBlob(const TxParams& params, std::size_t size)
{
    // A size too small for header and CRC is raised to that minimum; the size field below records
    // the real length, which checkBlob() compares.
    std::vector<std::uint8_t> blob(std::max(size, kTxBlobHeaderSize + 4), 0);
    std::uint8_t* p = blob.data();
    std::memcpy(p, "OTX1", 4);
    writeU32(p + 4, kFormatVersion);
    for (int k = 0; k < 3; ++k)
        writeU32(p + 8 + 4 * k, params.mainSerial[k]);
    writeF32(p + 20, params.fieldGain);
    writeU32(p + kTxSizeOffset, static_cast<std::uint32_t>(blob.size()));
    for (int k = 0; k < 9; ++k)
        writeF32(p + 28 + 4 * k, params.coil[k]);
    fillAndSeal(blob, kTxBlobHeaderSize);
    return blob;
}

std::vector<std::uint8_t> makeRxBlob(const RxParams& params, std::size_t size)
{
    std::vector<std::uint8_t> blob(std::max(size, kRxBlobHeaderSize + 4), 0);
    std::uint8_t* p = blob.data();
    std::memcpy(p, "ORX1", 4);
    writeU32(p + 4, kFormatVersion);
    for (int k = 0; k < 3; ++k)
        writeU32(p + 8 + 4 * k, params.nodeUid[k]);
    p[20] = params.channel;
    for (int k = 0; k < 9; ++k)
        writeF32(p + 24 + 4 * k, params.m[k]);
    for (int k = 0; k < 3; ++k)
        writeF32(p + 60 + 4 * k, params.b[k]);
    writeU32(p + kRxSizeOffset, static_cast<std::uint32_t>(blob.size()));
    fillAndSeal(blob, kRxBlobHeaderSize);
    return blob;
}

bool parseTxBlob(std::span<const std::uint8_t> blob, TxParams* out, std::string* error)
{
    if (!checkBlob(blob, "OTX1", kTxBlobHeaderSize, kTxSizeOffset, error))
        return false;
    const std::uint8_t* p = blob.data();
    TxParams params;
    for (int k = 0; k < 3; ++k)
        params.mainSerial[k] = readU32(p + 8 + 4 * k);
    params.fieldGain = readF32(p + 20);
    bool finite = true;
    for (int k = 0; k < 9; ++k) {
        params.coil[k] = readF32(p + 28 + 4 * k);
        finite = finite && std::isfinite(params.coil[k]);
    }
    if (!finite) {
        if (error)
            *error = "参数值无效";
        return false;
    }
    if (!std::isfinite(params.fieldGain) || params.fieldGain <= 0.0f) {
        if (error)
            *error = "场增益无效";
        return false;
    }
    // Reached only after all checks, so a failed parse leaves the caller's parameters unchanged; a
    // null out just validates.
    if (out)
        *out = params;
    return true;
}

bool parseRxBlob(std::span<const std::uint8_t> blob, RxParams* out, std::string* error)
{
    if (!checkBlob(blob, "ORX1", kRxBlobHeaderSize, kRxSizeOffset, error))
        return false;
    const std::uint8_t* p = blob.data();
    RxParams params;
    for (int k = 0; k < 3; ++k)
        params.nodeUid[k] = readU32(p + 8 + 4 * k);
    params.channel = p[20];
    bool finite = params.channel <= 5;
    for (int k = 0; k < 9; ++k) {
        params.m[k] = readF32(p + 24 + 4 * k);
        finite = finite && std::isfinite(params.m[k]);
    }
    for (int k = 0; k < 3; ++k) {
        params.b[k] = readF32(p + 60 + 4 * k);
        finite = finite && std::isfinite(params.b[k]);
    }
    if (!finite) {
        if (error)
            *error = "参数值无效";
        return false;
    }
    if (out)
        *out = params;
    return true;
}

TxParams txParamsFor(const std::uint32_t mainSerial[3])
{
    TxParams params;
    std::copy(mainSerial, mainSerial + 3, params.mainSerial);
    // The order of draws is part of the result: taking the coil values before the gain would
    // change the parameters of a given serial.
    UnitStream rng(hashWords(mainSerial, 3, 0x54585450u));
    params.fieldGain = static_cast<float>(1.0 + 0.03 * rng.next());
    // Each coil a few per cent off in gain and a degree or two off its axis.
    for (int k = 0; k < 9; ++k)
        params.coil[k] = static_cast<float>((k % 4 == 0 ? 1.0 : 0.0) + 0.03 * rng.next());
    return params;
}

RxParams rxParamsFor(const std::uint32_t nodeUid[3], int channel)
{
    RxParams params;
    std::copy(nodeUid, nodeUid + 3, params.nodeUid);
    // Clamped before it enters the salt, so channel 9 yields the same parameters as channel 5.
    params.channel = static_cast<std::uint8_t>(std::clamp(channel, 0, 5));
    UnitStream rng(hashWords(nodeUid, 3, 0x52580000u + static_cast<std::uint32_t>(params.channel)));
    // Entries 0, 4 and 8 are the diagonal, so m is the identity with at most about 0.03 added to
    // or taken off each entry.
    for (int k = 0; k < 9; ++k)
        params.m[k] = static_cast<float>((k % 4 == 0 ? 1.0 : 0.0) + 0.03 * rng.next());
    // About a per cent of the coupling a fingertip sees.
    for (int k = 0; k < 3; ++k)
        params.b[k] = static_cast<float>(0.003 * rng.next());
    return params;
}

} // namespace orv::wire
