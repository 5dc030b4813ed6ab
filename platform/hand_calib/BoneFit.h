// Bone-length fit of one finger. A fingertip coil seen in its finger's base
// frame, turned back by the finger's abduction and by the distal segment's own
// flexion (both read from the coil's orientation), and with its mount on the
// distal segment taken off, leaves the distal joint as a point (Y, Z) that
// depends only on the middle-joint flexion m of that sample, the first two
// lengths and the error dy of the coil's mount along the distal segment:
// Y = L0 cos(5m/3) + L1 cos(2m/3) + dy, Z = -(L0 sin(5m/3) + L1 sin(2m/3)).
// (A mount error towards the palm would trade against L1 under noise, and the
// glove's own module-to-fingertip correction moves the mount along the bone.)
// A plain fit of that curve tells the coil's position and turn noise; the
// final fit then takes each sample's m and distal angle as unknowns against
// its position and read angle, each weighed by its noise, with a Huber loss
// and weak priors (Levenberg-Marquardt, the per-sample unknowns eliminated).
// Over the flexion a fist covers, L0, L1 and dy trade against each other
// under noise; the priors settle that, and vanish for noise-free takes. The
// coil sits on the distal segment, so the distal length never moves it: only
// fingertip contact (the pinches) measures it. Pure C++, any thread.
#pragma once

#include "HandModel.h"
#include "TakeReader.h"

#include <atomic>
#include <vector>

namespace orv::handcalib {

struct FingerPoint {
    double y = 0, z = 0;   // metres, see above
    double baseY = 0, baseZ = 0;   // the coil in the finger's base frame, abduction taken off (m)
    double theta = 0;              // the distal segment's flexion read from the coil (rad)
    double mountY = 0, mountZ = 0; // the coil's mount on the distal segment (m)
    double offPlane = 0;   // distance of the coil from the finger's plane (m)
    double across = 0;     // the same, signed (towards the base's +X, abduction taken off)
    double abduction = 0;  // read from the coil (rad)
    double dip[3] = {};    // distal joint, wrist frame (m)
    double axis[3] = {};   // distal bone direction, wrist frame
};

// Mean distal joints and directions of the thumb and one finger during a pinch.
struct PinchContact {
    double thumbDip[3], thumbAxis[3], fingerDip[3], fingerAxis[3];
};

struct FitResult {
    double length[3] = {}; // metres
    double mount[2] = {};  // coil mount error along the distal bone, and along its Z (kept 0) (m)
    double baseShift[3] = {}; // the finger base's shift found, in its base frame (m)
    double rmsMm = 0;
    bool cancelled = false;
    bool ok = false;
};

// Samples of one take turned into points per finger; the first prefixSeconds
// of the take are skipped. geometry is the right-hand model of the text being
// calibrated; a left take is mirrored into it.
void takePoints(const Take& take, const orv::handmodel::HandGeometry& geometry, bool isRight, double prefixSeconds,
                std::vector<FingerPoint> out[orv::handmodel::kFingers]);

// What is expected of a finger before its takes are seen.
struct FitPrior {
    double ratio = 0;       // first over second length (0: none)
    double ratioSd = 0.1;   // spread of its logarithm
    double mountSd = 0.002; // spread of the coil mount's error along the bone (m; 0: none)
    double baseSd = 0;      // spread of the finger base's shift from the model's across and out of
                            // the finger (m; 0: kept at the model's)
    double baseAlongSd = 0; // the same along the finger
};

// Fits the first two lengths, the mount and the finger base's shift to the
// points, starting at start (the distal length is passed through). The priors are weighed against the
// noise the points show: noise-free points make them vanish, noisy ones let
// them settle what the points cannot tell apart.
FitResult fitFinger(const std::vector<FingerPoint>& points, const double start[3], const FitPrior& prior,
                    const std::atomic<bool>& cancel);

// The five distal lengths that make each pinch's tips meet (thumb with index,
// middle, ring, little finger), tied to prior with priorWeight (per metre).
bool fitDistalFromPinches(const PinchContact contacts[4], const double prior[5], double priorWeight, double out[5]);

} // namespace orv::handcalib
