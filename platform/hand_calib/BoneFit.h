// Bone-length fit of one finger. A fingertip coil seen in its finger's base
// frame, turned back by the finger's abduction and by the distal segment's own
// flexion (both read from the coil's orientation), leaves a point (Y, Z) that
// depends only on the middle-joint flexion m of that sample and the three
// lengths: Y = L0 cos(5m/3) + L1 cos(2m/3) + L2, Z = -(L0 sin(5m/3) + L1 sin(2m/3)).
// The fit solves all samples' m and the three lengths together (Levenberg-
// Marquardt with the per-sample unknowns eliminated). Pure C++, any thread.
#pragma once

#include "HandModel.h"
#include "TakeReader.h"

#include <atomic>
#include <vector>

namespace orv::handcalib {

struct FingerPoint {
    double y = 0, z = 0;   // metres, see above
    double offPlane = 0;   // distance of the coil from the finger's plane (m)
};

struct FitResult {
    double length[3] = {}; // metres
    double rmsMm = 0;
    bool cancelled = false;
    bool ok = false;
};

// Samples of one take turned into points per finger; the first prefixSeconds
// of the take are skipped. geometry is the right-hand model of the text being
// calibrated; a left take is mirrored into it.
void takePoints(const Take& take, const orv::handmodel::HandGeometry& geometry, bool isRight, double prefixSeconds,
                std::vector<FingerPoint> out[orv::handmodel::kFingers]);

// Fits the lengths to the points, starting at start. priorWeight > 0 ties the
// lengths to prior (weight per metre of deviation, against metre residuals).
FitResult fitFinger(const std::vector<FingerPoint>& points, const double start[3], const double prior[3],
                    double priorWeight, const std::atomic<bool>& cancel);

} // namespace orv::handcalib
