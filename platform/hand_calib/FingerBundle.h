// The final fit of one finger's first two lengths and coil mount: every
// sample's middle flexion and distal angle are unknowns against its measured
// position and read angle, each in units of its noise, with a Huber loss and
// the priors. Pure C++, any thread.
#pragma once

#include "FingerCurve.h"
#include "FitInputs.h"

#include <atomic>
#include <vector>

namespace orv::handcalib {

// The noise of the measurements: a sample's position in the finger's base
// frame (per axis) and the distal angle read from its turn.
struct Bundle {
    double sp = 1, st = 1;  // noise SDs: position (m), angle (rad)
    double huberK = 0;      // a sample's residual norm where its loss turns linear (in noise units; 0: never)
    FitPrior prior;
};

// Levenberg-Marquardt over the parameters P (start to result) and every
// sample's two unknowns (m: the flexions, start to result), these eliminated
// sample by sample. False when cancelled.
bool runBundle(const std::vector<FingerPoint>& pts, const Bundle& b, double P[curve::kParams], std::vector<double>& m,
               const std::atomic<bool>& cancel);

} // namespace orv::handcalib
