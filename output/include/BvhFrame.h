// The BVH recorder's per-frame record: joint positions, rotation matrices and
// the Z-Y-X Euler angles of each joint relative to its parent, computed from an
// output frame; plus the 21-joint skeleton it is written with.
// Pure functions on plain values; used on the BVH writer thread.
#pragma once

#include "OutputFrame.h"

namespace orv {

inline constexpr int kBvhJoints = 21;

// Joint names and parents (-1 for the root), joint order of the hand skeleton.
extern const char* const kBvhJointNames[kBvhJoints];
extern const int kBvhJointParents[kBvhJoints];

struct BvhFrame {
    double pos[kBvhJoints][3] = {};     // metres, relative to the wrist
    double eulerDeg[kBvhJoints][3] = {};// X, Y, Z of L = Rz(Z)·Ry(Y)·Rx(X), local to the parent
    double rot[kBvhJoints][9] = {};     // row-major, wrist frame
};

// Wrist at the origin with identity; joints 1..20 from frame.wristRel.
BvhFrame toBvhFrame(const OutputFrame& frame);

// Moves each angle of cur by whole turns so it is within 180° of prev.
void unwrapEuler(const BvhFrame& prev, BvhFrame& cur);

} // namespace orv
