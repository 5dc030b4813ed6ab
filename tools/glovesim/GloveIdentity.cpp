/*
 * Makes up the identity a simulated glove reports and packs it into the version reply. identityFor
 * settles the main serial first, because nodeUidFor derives each node's UID from it. Everything
 * follows from the configuration without randomness, so the same settings give the same glove on
 * every run.
 */
#include "GloveIdentity.h"

#include "SimFrame.h"

#include <cstdio>

namespace orv::glovesim {

std::array<std::uint32_t, 3> defaultSerialFor(bool rightHand)
{
    // "OV" board family, a batch word, then a unit number that differs per hand.
    return {0x4F560A21u, 0x20240520u, rightHand ? 0x00000102u : 0x00000101u};
}

// Mixes the serial into a hash and adds the channel. The fixed top byte of the first word and the
// lowest bit of the third keep a UID from being all zero, which the engine takes as an absent
// node.
std::array<std::uint32_t, 3> nodeUidFor(const std::array<std::uint32_t, 3>& s, int channel)
{
    const auto c = static_cast<std::uint32_t>(channel);
    std::uint32_t h = s[0] * 2654435761u ^ s[1] * 40503u ^ s[2] * 2246822519u;
    h ^= h >> 15;
    return {0x4E000000u | ((h + c * 0x01010101u) & 0x00FFFFFFu),
            s[2] * 0x100u + c + 1u,
            (h * 31u + c * 0x9E3779B9u) | 1u};
}

GloveIdentity identityFor(const GloveSimConfig& config)
{
    GloveIdentity id;
    id.mainSerial = config.serial;
    // An all-zero serial in the configuration means none was chosen.
    if (id.mainSerial == std::array<std::uint32_t, 3>{})
        id.mainSerial = defaultSerialFor(config.rightHand);
    id.handType = config.rightHand ? 1 : 0;
    for (int c = 0; c < 6; ++c) {
        // An absent node keeps the default fields of GloveIdentity.
        if (!config.nodePresent[c])
            continue;
        id.nodeUid[c] = nodeUidFor(id.mainSerial, c);
        // The forearm module carries its own firmware and board.
        id.nodeSoftwareVersion[c] = c == 5 ? 10301u : 10300u;
        id.nodeHardwareVersion[c] = 10001u;
        id.nodeBaseBoardVersion[c] = c == 5 ? 201 : 102;
        id.rxCalibrationMark[c] = config.rxCalibrated[c] ? 1 : 0;
    }
    return id;
}

std::vector<std::uint8_t> makeVersionPayload(const GloveIdentity& id)
{
    // Zero-filled, so bytes that no field below covers go out as 0.
    std::vector<std::uint8_t> p(kVersionPayloadSize, 0);
    writeU32(p, kVerMainSoftware, id.mainSoftwareVersion);
    writeU32(p, kVerMainHardware, id.mainHardwareVersion);
    for (int i = 0; i < 4; ++i)
        p[kVerBaseBoardCode + i] = static_cast<std::uint8_t>(id.baseBoardCode[i]);
    for (int c = 0; c < 6; ++c) {
        // Twelve bytes per node: word 1 of channel 2 lies 2 * 12 + 4 = 28 bytes past kVerNodeUid.
        for (int w = 0; w < 3; ++w)
            writeU32(p, kVerNodeUid + 12 * c + 4 * w, id.nodeUid[c][w]);
        writeU32(p, kVerNodeSoftware + 4 * c, id.nodeSoftwareVersion[c]);
        writeU32(p, kVerNodeHardware + 4 * c, id.nodeHardwareVersion[c]);
        writeU16(p, kVerNodeBaseBoard + 2 * c, id.nodeBaseBoardVersion[c]);
        writeU32(p, kVerNodeFault + 4 * c, id.nodeFaultCode[c]);
        p[kVerRxMark + c] = id.rxCalibrationMark[c];
    }
    for (int w = 0; w < 3; ++w)
        writeU32(p, kVerMainSerial + 4 * w, id.mainSerial[w]);
    writeU32(p, kVerMainFault, id.mainFaultCode);
    p[kVerHandType] = id.handType;
    return p;
}

std::string serialHex(const std::array<std::uint32_t, 3>& words)
{
    char buf[32];
    // Zero padding gives 24 digits for any serial, which with the terminator fits the buffer.
    std::snprintf(buf, sizeof buf, "%08X%08X%08X", words[0], words[1], words[2]);
    return buf;
}

} // namespace orv::glovesim
