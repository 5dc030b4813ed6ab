// Settings of one simulated glove: identity, rate, the fault switches that let
// tests reach the host's error paths, and the signal's noise and disturbances.
// Plain values, copied into the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::glovesim {

class GestureSource;

struct Faults {
    // Framed requests of that kind are read and logged but never answered.
    bool noReplyVersion = false;
    bool noReplyTx = false;
    bool noReplyRx = false;
    int silentCommand = -1;        // >= 0: only framed requests of this command go unanswered
    int hangupOnCommand = -1;      // >= 0: the link goes away when a request of this command arrives
    bool badCrc = false;           // every reply frame goes out with a corrupted CRC
    bool garbage = false;          // garbage bytes between samples and before replies
    double stallAfterSec = -1;     // >= 0: no samples once the stream ran this long
    double stallForSec = -1;       // >= 0: the stall ends after this long (its samples are lost)
    double flipChance = 0;         // chance per byte after a sample's header that one of its bits flips
    double hangupAfterSec = -1;    // >= 0: the link goes away this long after power-on
    double hangupStreamingSec = -1; // >= 0: the link goes away this long after the host first turns the stream on
    int txStatus = 0;              // status byte of the TX header
    std::int64_t txSize = -1;      // >= 0: size of the TX blob announced and served
    std::int64_t txMax = 32504;    // max-length field of the TX header
    bool txMaxAbsent = false;      // leave the max-length field out (12-byte header)
    std::int64_t rxLength = -1;    // >= 0: RX length field announced instead of the real one
};

// The hand model's pinch pad (its kPadContact, mm; SimHand.cpp checks they agree).
inline constexpr std::array<double, 3> kModelPadMm{0, -3.5, 3};

// How the simulated person's hand differs from the solver's hand model, the way
// people differ: segments of their own lengths, finger bases elsewhere, a distal
// joint coupled otherwise, pinches meeting on the pads, fingers moving on their own.
struct HandVariation {
    std::array<std::array<double, 3>, 5> segmentScale{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
    std::array<std::array<double, 3>, 5> baseShiftMm{};   // finger base moved, wrist frame
    std::array<double, 5> distalCoupling{2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
    // Pinch contact off the tip point, distal frame, mm: by default the model's pad.
    std::array<std::array<double, 3>, 5> padContactMm{kModelPadMm, kModelPadMm, kModelPadMm, kModelPadMm, kModelPadMm};
    bool independentFingers = false;  // each finger its own pace, now and then fast
    std::uint64_t motionSeed = 0;     // of the fingers' own paces
};

// How the glove's measurements differ from a perfect dipole reading of the
// simulated hand, and how that hand differs from the default one.
struct SignalOptions {
    double noiseMm = 0.5;           // coupling noise, as the position noise it gives (0: none)
    std::uint64_t seed = 1;         // of the noise and the dropouts
    double metalMm = -1;            // >= 0: a metal object comes this close to the fingertips
    double dropoutRate = 0;         // chance per sample and node that the node drops out
    std::array<std::array<double, 3>, 5> coilOffsetMm{}; // fingertip coil off its mount, distal frame
    double boneScale = 1.0;         // finger bone lengths against the default hand
    HandVariation hand;             // on top of boneScale
    bool holdOpen = false;          // hand held open and still
};

struct GloveSimConfig {
    bool rightHand = true;
    std::array<std::uint32_t, 3> serial{};  // main board serial; all zero: derived from the hand
    double rateHz = 120.0;
    bool streamAtPowerOn = true;
    std::array<bool, 6> nodePresent{true, true, true, true, true, true};
    std::array<bool, 6> rxCalibrated{true, true, true, true, true, true};
    std::string calibStamp;                 // "yyMMddHHmm" in the RX names; empty: "2405201030"
    Faults faults;
    SignalOptions signal;
    std::shared_ptr<GestureSource> gestures; // calibration gestures on cue; null: none
};

// The board serial a glove of that hand gets when none is given (left and right differ).
std::array<std::uint32_t, 3> defaultSerialFor(bool rightHand);

} // namespace orv::glovesim
