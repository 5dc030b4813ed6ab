// What the glove's hardware query reports (versions, serials, fault codes of
// the main board and its six nodes); a plain value that travels queued from
// the hand worker's thread to the GUI thread.
#pragma once

#include <QMetaType>

#include <cstdint>

namespace orv {

// Zero-filled by default.
struct HardwareDeviceInfo {
    std::uint32_t mainSoftwareVersion = 0;
    std::uint32_t mainHardwareVersion = 0;
    char mainBaseBoardVersion[8] = {};      // four Latin-1 characters, zero-terminated
    std::uint32_t nodeSoftwareVersion[6] = {};
    std::uint32_t nodeHardwareVersion[6] = {};
    std::uint16_t nodeBaseBoardVersion[6] = {};
    std::uint32_t nodeUid[6][3] = {};       // all zero: no node on the channel
    std::uint32_t mainSerial[3] = {};
    std::uint32_t nodeFaultCode[6] = {};
    std::uint32_t mainFaultCode = 0;
    std::uint8_t handType = 0;              // 0 left, other values right
};

} // namespace orv

Q_DECLARE_METATYPE(orv::HardwareDeviceInfo)
