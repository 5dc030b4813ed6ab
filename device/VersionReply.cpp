/*
 * Decodes a version reply by copying fields from fixed byte offsets into a local struct, which is
 * handed over whole at the end. A single length check up front covers every read that follows.
 */
#include "VersionReply.h"

#include "WireBytes.h"

namespace orv {

namespace {

using wire::readU16;
using wire::readU32;

// Payload offsets of the fields the host reads.
constexpr std::size_t kMainSoftware = 0;
constexpr std::size_t kMainHardware = 4;
constexpr std::size_t kMainBaseBoard = 8;     // 4 characters
// Channel c, word w sits at 12 + 12c + 4w: channel 2, word 1 is at 40, and the last word at 80
// ends where kMainSerial begins.
constexpr std::size_t kNodeUid = 12;          // 6 x 3 x uint32
constexpr std::size_t kMainSerial = 84;       // 3 x uint32
constexpr std::size_t kNodeSoftware = 96;     // 6 x uint32
constexpr std::size_t kNodeHardware = 120;    // 6 x uint32
constexpr std::size_t kNodeBaseBoard = 144;   // 6 x uint16
constexpr std::size_t kNodeFault = 196;       // 6 x uint32
constexpr std::size_t kMainFault = 220;
constexpr std::size_t kRxCalibMark = 224;     // 6 x uint8
constexpr std::size_t kHandType = 232;

// kHandType is the highest offset read and takes one byte, so this bounds the whole table; a field
// added beyond it needs its own check.
static_assert(kHandType < kVersionReplyMinPayload);

} // namespace

bool decodeVersionReply(std::span<const std::uint8_t> payload, VersionReply* out)
{
    // Longer payloads are accepted and their extra bytes ignored.
    if (!out || payload.size() < kVersionReplyMinPayload)
        return false;
    const std::uint8_t* p = payload.data();

    VersionReply r{};
    r.mainSoftwareVersion = readU32(p + kMainSoftware);
    r.mainHardwareVersion = readU32(p + kMainHardware);
    for (int i = 0; i < 4; ++i)
        r.mainBaseBoardVersion[i] = static_cast<char>(p[kMainBaseBoard + i]);
    // The four characters arrive without a terminator.
    r.mainBaseBoardVersion[4] = '\0';
    for (int c = 0; c < 6; ++c) {
        for (int w = 0; w < 3; ++w)
            r.nodeUid[c][w] = readU32(p + kNodeUid + 12 * c + 4 * w);
        r.nodeSoftwareVersion[c] = readU32(p + kNodeSoftware + 4 * c);
        r.nodeHardwareVersion[c] = readU32(p + kNodeHardware + 4 * c);
        r.nodeBaseBoardVersion[c] = readU16(p + kNodeBaseBoard + 2 * c);
        r.nodeFaultCode[c] = readU32(p + kNodeFault + 4 * c);
        r.rxCalibrationMark[c] = p[kRxCalibMark + c];
    }
    for (int w = 0; w < 3; ++w)
        r.mainSerial[w] = readU32(p + kMainSerial + 4 * w);
    r.mainFaultCode = readU32(p + kMainFault);
    r.handType = p[kHandType];
    *out = r;
    return true;
}

} // namespace orv
