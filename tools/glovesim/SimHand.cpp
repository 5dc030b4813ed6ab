/*
 * Builds the hand that the simulated glove moves: a geometry plus one pad point for each finger.
 * randomHandVariation draws a variation, simHandFor applies it and the signal options to the
 * default geometry, and modelSimHand takes a geometry as given. To find where a finger touches,
 * finger is called first and its chain goes to contactPoint.
 */
#include "SimHand.h"

#include <algorithm>
#include <random>

namespace orv::glovesim {
namespace {

namespace hm = orv::handmodel;

// kModelPadMm and the hand model's kPadContact are two copies of one point in different units; the
// build stops if they drift apart.
static_assert(kModelPadMm[0] == hm::kPadContact[0] * 1000 && kModelPadMm[1] == hm::kPadContact[1] * 1000
              && kModelPadMm[2] == hm::kPadContact[2] * 1000);

} // namespace

hm::FingerChain SimHand::finger(int f, const hm::FingerAngles& angles) const
{
    return hm::forwardFinger(geometry.finger[f], angles);
}

hm::Pose SimHand::contactPoint(int f, const hm::FingerChain& chain) const
{
    hm::Pose pad;
    for (int k = 0; k < 3; ++k)
        pad.p[k] = padContact[f][k];
    return hm::compose(chain.joint[3], pad);
}

SimHand modelSimHand(const hm::HandGeometry& geometry)
{
    SimHand hand;
    hand.geometry = geometry;
    for (auto& pad : hand.padContact)
        std::copy(hm::kPadContact, hm::kPadContact + 3, pad);
    return hand;
}

SimHand simHandFor(const SignalOptions& options)
{
    SimHand hand;
    hand.geometry = hm::defaultGeometry();
    const HandVariation& v = options.hand;
    for (int f = 0; f < hm::kFingers; ++f) {
        hm::FingerGeometry& g = hand.geometry.finger[f];
        const double distalScale = options.boneScale * v.segmentScale[f][2];
        for (int s = 0; s < 3; ++s)
            g.length[s] *= options.boneScale * v.segmentScale[f][s];
        for (int k = 0; k < 3; ++k) {
            g.base.p[k] += v.baseShiftMm[f][k] / 1000.0;
            // The model's offset scales with segment 2, the mounting error does not: at a
            // distalScale of 1.1 the offset grows by a tenth, while a coilOffsetMm of 2 still adds
            // exactly 0.002.
            g.coilOffset[k] = g.coilOffset[k] * distalScale + options.coilOffsetMm[f][k] / 1000.0;
            hand.padContact[f][k] = v.padContactMm[f][k] / 1000.0;
        }
        g.distalCoupling = v.distalCoupling[f];
    }
    hand.independentFingers = v.independentFingers;
    hand.motionSeed = v.motionSeed;
    return hand;
}

HandVariation randomHandVariation(std::uint64_t seed)
{
    // All draws come from this one generator in sequence, so adding or reordering one changes the
    // hand that a seed gives.
    std::mt19937_64 rng(seed * 0x2545F4914F6CDD1Dull + 0x9E37);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    HandVariation v;
    // One draw shared by all segments makes the hand larger or smaller as a whole. The clamp
    // limits the sum with the per-segment draw: 0.08 + 0.06 is cut to 0.12, a factor of 1.12.
    const double size = uniform(-0.08, 0.08);
    for (int f = 0; f < hm::kFingers; ++f) {
        for (int s = 0; s < 3; ++s)
            v.segmentScale[f][s] = 1.0 + std::clamp(size + uniform(-0.06, 0.06), -0.12, 0.12);
        // Along the palm up to 3 mm, out of it less: knuckles sit in one arch.
        v.baseShiftMm[f] = {uniform(-3, 3), uniform(-3, 3), uniform(-1.5, 1.5)};
        v.distalCoupling[f] = uniform(0.55, 0.8);
        // +Z of the distal frame is the palm side: the pad lies behind the tip and under it.
        v.padContactMm[f] = {0.0, -uniform(2, 5), uniform(2, 4)};
    }
    v.independentFingers = true;
    v.motionSeed = seed;
    return v;
}

} // namespace orv::glovesim
