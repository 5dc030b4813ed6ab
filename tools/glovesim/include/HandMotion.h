// The moving hand of the simulated glove: a right-hand model that opens, closes
// and turns, or is held open and still (a left glove reports it mirrored), placed by forward kinematics, and
// the sample packet a glove would send for it, in the glove's hardware axes.
// Pure C++, any thread.
#pragma once

#include "GestureSource.h"
#include "HandModel.h"
#include "ParamBlob.h"
#include "SampleWire.h"
#include "SimConfig.h"
#include "SimHand.h"

#include <cstdint>
#include <memory>

namespace orv::glovesim {

using orv::handmodel::Pose;

// Ground truth of one sample, metres.
struct SampleTruth {
    std::uint32_t sequence = 0;
    std::int64_t timeNs = 0;              // engine clock of the sample
    bool rightHand = true;
    double grip = 0;                      // 0 open .. 1 closed
    // Right-hand model, wrist frame, for either glove (the frame the IK solves in):
    Pose joints[orv::handmodel::kJoints]; // wrist, then base..tip per finger
    Pose coilInWrist[5];                  // fingertip coils
    Pose forearmInWrist;
    // The glove's own side (left mirrored), source frame:
    Pose nodeInSource[6];                 // model axes; 0-4 fingertip coils, 5 forearm node
    Pose nodeInSourceHw[6];               // hardware axes: what the wire carries
    double wristInWorld[4] = {1, 0, 0, 0}; // own side, w, x, y, z; world Z up
};

class HandMotion {
public:
    explicit HandMotion(bool rightHand);
    HandMotion(bool rightHand, const orv::handmodel::HandGeometry& geometry, bool holdOpen = false);
    HandMotion(bool rightHand, const SimHand& hand, bool holdOpen = false);

    // The default hand with the options' bone lengths, variation and coil mounts.
    static orv::handmodel::HandGeometry geometryFor(const SignalOptions& options);

    // The hand t seconds after power-on (sequence and time left to the caller).
    void truthAt(double t, SampleTruth* out) const;

    // The packet for that hand: noise-free couplings through the glove's
    // calibration, IMU from gravity and the angular rate, source attitude, battery.
    void packetAt(double t, const wire::TxParams& tx, const wire::RxParams rx[6],
                  std::uint8_t batteryPercent, SampleTruth* outTruth, wire::SamplePacket* out) const;

    // While a gesture is cued the fingers follow it instead of the own motion.
    void setGestures(std::shared_ptr<const GestureSource> gestures) { m_gestures = std::move(gestures); }

    bool rightHand() const { return m_right; }
    const orv::handmodel::HandGeometry& geometry() const { return m_hand.geometry; }
    const SimHand& hand() const { return m_hand; }

private:
    // Open (0) to closed (1) of finger f at time t in the hand's own motion.
    double gripAt(double t, int finger) const;

    bool m_right;
    SimHand m_hand;
    double m_period[orv::handmodel::kFingers] = {};   // the fingers' own paces (s)
    double m_phase[orv::handmodel::kFingers] = {};
    double m_burstEvery[orv::handmodel::kFingers] = {};   // a fast flurry this often (s)
    std::shared_ptr<const GestureSource> m_gestures;
    bool m_holdOpen = false;
};

} // namespace orv::glovesim
