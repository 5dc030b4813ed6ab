// Records exchanged with the headset-bridge body solver: the headset's 30
// joint records, one hand's 22 poses, and the solved 64-joint body. Byte
// layouts are fixed (little-endian, float32, no padding) and checked below;
// read and write their floats with memcpy, the records are packed. Plain
// values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::protocol {

#pragma pack(push, 1)

// One headset joint record: floats 0..2 position (metres), 3..6 rotation
// x, y, z, w, 7..9 forwarded as received, 10..18 zero.
struct TrackerRecord {
    float values[19];
};

struct TrackerPayload {
    std::uint32_t reserved;       // 0
    TrackerRecord joints[30];
};

// One hand pose: position (metres) and rotation w, x, y, z, relative to the
// hand's forearm (record 15 of the hand table).
struct HandPose {
    float position[3];
    float rotation[4];
};

struct OrvellePayload {
    std::uint32_t reserved;       // 0
    HandPose poses[22];
};

// One solved body joint: position (metres) and world rotation w, x, y, z.
struct JointPose {
    float position[3];
    float rotation[4];
};

struct MocapFrame {
    std::uint32_t sequence;       // solves so far
    std::uint64_t reserved;       // 0
    std::uint16_t flags;          // kFrame* bits below
    JointPose joints[64];
};

#pragma pack(pop)

inline constexpr std::uint16_t kFrameHeadTracked = 1;   // the head follows the headset
inline constexpr std::uint16_t kFrameLeftHand = 2;      // left fingers from the glove
inline constexpr std::uint16_t kFrameRightHand = 4;     // right fingers from the glove
inline constexpr std::uint16_t kFrameHalfBody = 8;      // headset not on the head

static_assert(sizeof(TrackerRecord) == 76);
static_assert(sizeof(TrackerPayload) == 2284);
static_assert(offsetof(TrackerPayload, joints) == 4);
static_assert(sizeof(HandPose) == 28);
static_assert(sizeof(OrvellePayload) == 620);
static_assert(offsetof(OrvellePayload, poses) == 4);
static_assert(sizeof(JointPose) == 28);
static_assert(offsetof(MocapFrame, flags) == 12);
static_assert(offsetof(MocapFrame, joints) == 14);
static_assert(sizeof(MocapFrame) == 14 + 64 * 28);

} // namespace vel::protocol
