// One row of a CSV session as the recorder builds it from an output frame and
// pairs it with the other hand's row. Plain values; used on the writer thread.
#pragma once

#include "OutputFrame.h"

#include <cstdint>

namespace orv {

inline constexpr int kCsvJoints = 20;   // hand joints 1..20 (the wrist is the origin)
inline constexpr int kCsvTips = 6;      // thumb, index, middle, ring, pinky, forearm

struct CsvTip {
    float pos[3] = {0, 0, 0};           // metres
    float quat[4] = {1, 0, 0, 0};       // w, x, y, z
    std::uint8_t valid = 0;
};

struct CsvRow {
    std::uint64_t timestampNs = 0;
    std::uint64_t outputSeq = 0;        // assigned when written
    std::int32_t frameIndex = 0;
    std::uint8_t ikValid = 0;
    std::uint8_t flags = 0;             // bit 0 left, bit 1 right
    JointPose left[kCsvJoints];
    JointPose right[kCsvJoints];
    CsvTip leftTips[kCsvTips];
    CsvTip rightTips[kCsvTips];

    CsvRow();   // zero positions, identity rotations, tips not valid
};

// The frame's hand as a one-hand row (output sequence 0).
CsvRow makeCsvRow(const OutputFrame& frame);

// Left row a and right row b as one two-hand row: b's right-hand data copied
// into a, flags 3, the smaller non-zero timestamp, the larger frame index.
CsvRow pairCsvRows(const CsvRow& a, const CsvRow& b);

} // namespace orv
