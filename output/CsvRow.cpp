/*
 * Converts one hand's OutputFrame into a row and merges two such rows. makeCsvRow() fills one side
 * and marks it in flags (1 left, 2 right); pairCsvRows() keeps the left side of its first argument
 * and takes the right side of its second, so the order of arguments matters.
 */
#include "CsvRow.h"

#include <algorithm>

namespace orv {

// A hand that is never filled reads as zero positions and identity rotations, w first.
CsvRow::CsvRow()
{
    for (JointPose* hand : {left, right}) {
        for (int j = 0; j < kCsvJoints; ++j)
            hand[j] = JointPose{{0, 0, 0}, {1, 0, 0, 0}};
    }
}

CsvRow makeCsvRow(const OutputFrame& frame)
{
    CsvRow row;
    row.timestampNs = static_cast<std::uint64_t>(frame.timestampNs);
    row.frameIndex = frame.frameIndex;
    row.ikValid = frame.ikValid;
    const bool isRight = frame.hand != 0;
    row.flags = isRight ? 2 : 1;
    JointPose* joints = isRight ? row.right : row.left;
    CsvTip* tips = isRight ? row.rightTips : row.leftTips;
    if (frame.ikValid) {
        // Entry 0 of wristRel is skipped: row joint 0 is wristRel[1].
        for (int j = 0; j < kCsvJoints; ++j)
            joints[j] = frame.wristRel[j + 1];
    }
    for (int t = 0; t < kCsvTips; ++t) {
        // Positions are scaled by 0.001: 125 becomes 0.125.
        for (int k = 0; k < 3; ++k)
            tips[t].pos[k] = frame.coilPos[t][k] * 0.001f;
        for (int k = 0; k < 4; ++k)
            tips[t].quat[k] = frame.coilQuat[t][k];
        tips[t].valid = frame.coilValid[t];
    }
    return row;
}

CsvRow pairCsvRows(const CsvRow& a, const CsvRow& b)
{
    CsvRow row = a;
    std::copy(std::begin(b.right), std::end(b.right), std::begin(row.right));
    std::copy(std::begin(b.rightTips), std::end(b.rightTips), std::begin(row.rightTips));
    row.flags = 3;
    // Zero means no timestamp: 0 and 900 give 900, 1000 and 900 give 900, 1000 and 0 give 1000.
    if (a.timestampNs == 0)
        row.timestampNs = b.timestampNs;
    else if (b.timestampNs != 0)
        row.timestampNs = std::min(a.timestampNs, b.timestampNs);
    // Frame numbers are signed everywhere in the session format.
    row.frameIndex = std::max(a.frameIndex, b.frameIndex);
    row.ikValid = (a.ikValid || b.ikValid) ? 1 : 0;
    return row;
}

} // namespace orv
