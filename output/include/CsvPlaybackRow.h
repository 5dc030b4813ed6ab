// One row of a CSV session as the player reads it back (all three files of one
// output_seq). Plain value; GUI thread.
#pragma once

#include <cstdint>

namespace orv {

// One hand's joints 1..20: the 20 positions followed by the 20 rotations, so
// the block is the flat float layout fillIdentityQuats() expects.
struct CsvPlaybackJoints {
    float pos[20][3];
    float quat[20][4];   // w, x, y, z
};
static_assert(sizeof(CsvPlaybackJoints) == 140 * sizeof(float));

struct CsvPlaybackTips {
    float pos[6][3];     // metres; thumb, index, middle, ring, pinky, forearm
    float quat[6][4];    // w, x, y, z
    std::uint8_t valid[6];
};

struct CsvPlaybackRow {
    std::uint64_t timestampNs;
    std::uint64_t outputSeq;
    std::int32_t frameIndex;
    std::uint8_t flags;
    CsvPlaybackJoints joints[2];   // 0 left, 1 right
    CsvPlaybackTips tips[2];

    // Everything zero, quaternions included.
    void clear() { *this = CsvPlaybackRow{}; }
};

} // namespace orv
