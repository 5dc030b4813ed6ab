// The simulated person's hand: the geometry, distal couplings and pinch pads
// the simulator moves, built from the signal options (or drawn at random), and
// its forward kinematics. Pure C++, no state beyond the values, any thread.
#pragma once

#include "HandModel.h"
#include "SimConfig.h"

#include <cstdint>

namespace orv::glovesim {

struct SimHand {
    orv::handmodel::HandGeometry geometry;               // its fingers carry their own distal couplings
    double padContact[orv::handmodel::kFingers][3] = {}; // m, distal frame, off the tip point
    bool independentFingers = false;
    std::uint64_t motionSeed = 0;

    // Forward kinematics of finger f with this hand's coupling.
    orv::handmodel::FingerChain finger(int f, const orv::handmodel::FingerAngles& angles) const;
    // Where finger f touches another in a pinch (its pad), wrist frame.
    orv::handmodel::Pose contactPoint(int f, const orv::handmodel::FingerChain& chain) const;
};

// A hand of that geometry that pinches on the model's pads and moves its
// fingers together.
SimHand modelSimHand(const orv::handmodel::HandGeometry& geometry);

// The model's default hand changed by the options: bone scale, the variation,
// the coil mounts (they sit on the distal segment, so they follow its length).
SimHand simHandFor(const SignalOptions& options);

// A hand drawn from seed: each segment scaled within ±12 % (a hand-wide size
// and each segment's own), bases moved up to 3 mm, distal couplings 0.55-0.8,
// pinch pads 2-5 mm behind and below the tip point, fingers moving on their own.
HandVariation randomHandVariation(std::uint64_t seed);

} // namespace orv::glovesim
