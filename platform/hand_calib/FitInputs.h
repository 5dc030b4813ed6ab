// What a finger's bone-length fits work on: the points a take gives (see
// BoneFit.h for the curve they lie on) and the priors of the finger. Plain
// values, any thread.
#pragma once

#include "HandModel.h"

namespace orv::handcalib {

struct FingerPoint {
    double y = 0, z = 0;   // metres: the distal joint on the curve of BoneFit.h
    double baseY = 0, baseZ = 0;   // the coil in the finger's base frame, abduction taken off (m)
    double theta = 0;              // the distal segment's flexion read from the coil (rad)
    double mountY = 0, mountZ = 0; // the coil's mount on the distal segment (m)
    double offPlane = 0;   // distance of the coil from the finger's plane (m)
    double across = 0;     // the same, signed (towards the base's +X, abduction taken off)
    double abduction = 0;  // read from the coil (rad)
    double dip[3] = {};    // distal joint, wrist frame (m)
    double axis[3] = {};   // distal bone direction, wrist frame
    double palm[3] = {};   // the distal segment's palm side (its +Z), wrist frame
};

// What is expected of a finger before its takes are seen.
struct FitPrior {
    double ratio = 0;       // first over second length (0: none)
    double ratioSd = 0.1;   // spread of its logarithm
    double mountSd = 0.002; // spread of the coil mount's error along the bone (m; 0: none)
    double baseSd = 0;      // spread of the finger base's shift from the model's across and out of
                            // the finger (m; 0: kept at the model's)
    double baseAlongSd = 0; // the same along the finger
    double mountZSd = 0;    // spread of the coil mount's error along the distal frame's Z (m; 0: none)
    // The distal joint's flexion per middle flexion expected, and its spread (0: kept).
    double coupling = orv::handmodel::kDistalCoupling;
    double couplingSd = 0;
};

} // namespace orv::handcalib
