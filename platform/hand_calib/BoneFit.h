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

#include "FitInputs.h"
#include "HandModel.h"
#include "TakeReader.h"

#include <atomic>
#include <vector>

namespace orv::handcalib {

// Mean distal joints, directions and palm sides of the thumb and one finger during a pinch.
struct PinchContact {
    double thumbDip[3], thumbAxis[3], thumbPalm[3], fingerDip[3], fingerAxis[3], fingerPalm[3];
};

struct FitResult {
    double length[3] = {}; // metres
    double mount[2] = {};  // coil mount error along the distal bone, and along its Z (m)
    double coupling = 0;   // distal flexion per middle flexion
    double baseShift[3] = {}; // the finger base's shift found, in its base frame (m)
    double rmsMm = 0;
    double jointIndependence = 0; // rad: how far the base joint moved apart from the middle one
    bool cancelled = false;
    bool ok = false;
};

// Samples of one take turned into points per finger; the first prefixSeconds
// of the take are skipped. geometry is the right-hand model of the text being
// calibrated; a left take is mirrored into it.
void takePoints(const Take& take, const orv::handmodel::HandGeometry& geometry, bool isRight, double prefixSeconds,
                std::vector<FingerPoint> out[orv::handmodel::kFingers]);

// The points as a coil mounted moved by (across, along, Z of the distal frame,
// m) gives them; their wrist-frame joints (dip) are left as they were.
std::vector<FingerPoint> withMountMoved(const std::vector<FingerPoint>& pts, const double moved[3]);

// A finger whose base joint moved less than this apart from its middle joint
// (rad, FitResult::jointIndependence) leaves its base's place along the finger
// to trade freely against its first segment.
inline constexpr double kMinJointIndependence = 0.05;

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
