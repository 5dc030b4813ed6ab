// The simulated person's hand: the geometry, distal couplings and pinch pads
// the simulator moves, built from the signal options (or drawn at random), and
// its forward kinematics. Pure C++, no state beyond the values, any thread.
#pragma once

#include "HandModel.h"
#include "SimConfig.h"

#include <cstdint>

namespace orv::glovesim {

struct SimHand {
    orv::handmodel::HandGeometry geometry;
    // A copy of geometry.finger[f].distalCoupling, which the kinematics use.
    double distalCoupling[orv::handmodel::kFingers] = {};
    // m, distal frame, off the tip point; a model hand pinches on the model's pads.
    double padContact[orv::handmodel::kFingers][3] = {
        {orv::handmodel::kPadContact[0], orv::handmodel::kPadContact[1], orv::handmodel::kPadContact[2]},
        {orv::handmodel::kPadContact[0], orv::handmodel::kPadContact[1], orv::handmodel::kPadContact[2]},
        {orv::handmodel::kPadContact[0], orv::handmodel::kPadContact[1], orv::handmodel::kPadContact[2]},
        {orv::handmodel::kPadContact[0], orv::handmodel::kPadContact[1], orv::handmodel::kPadContact[2]},
        {orv::handmodel::kPadContact[0], orv::handmodel::kPadContact[1], orv::handmodel::kPadContact[2]}};
    bool independentFingers = false;
    std::uint64_t motionSeed = 0;

    // Forward kinematics of finger f with this hand's coupling.
    orv::handmodel::FingerChain finger(int f, const orv::handmodel::FingerAngles& angles) const;
    // Where finger f touches another in a pinch (its pad), wrist frame.
    orv::handmodel::Pose contactPoint(int f, const orv::handmodel::FingerChain& chain) const;
};

// The model's default hand changed by the options: bone scale, the variation,
// the coil mounts (they sit on the distal segment, so they follow its length).
SimHand simHandFor(const SignalOptions& options);

// A hand drawn from seed: each segment scaled within ±12 % (a hand-wide size
// and each segment's own), bases moved up to 3 mm, distal couplings 0.55-0.8,
// pinch pads 2-5 mm behind and below the tip point, fingers moving on their own.
HandVariation randomHandVariation(std::uint64_t seed);

} // namespace orv::glovesim
