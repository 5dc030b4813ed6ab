#include "HandMotion.h"

#include "DipoleModel.h"
#include "QuatMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace orv::glovesim {
namespace {

using namespace orv::math;
namespace hm = orv::handmodel;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kRateStepSec = 0.001; // finite difference for the gyroscope

double wave(double t, double periodSec, double phase = 0) { return std::sin(kTwoPi * t / periodSec + phase); }

// Open (0) to closed (1) and back every four seconds; each finger a little behind
// the previous one so the fingers do not move as one.
double gripOf(double t, int finger) { return 0.5 - 0.5 * std::cos(kTwoPi * (t - 0.08 * finger) / 4.0); }

hm::FingerAngles anglesFor(int finger, double g)
{
    hm::FingerAngles a;
    if (finger == 0) {
        a.abduction = 0.10 + 0.25 * (1 - g);
        a.baseFlex = 0.45 * g;
        a.middleFlex = 0.65 * g;
        return a;
    }
    // Open fingers fan out: positive abduction is towards the little finger.
    static constexpr double kSpread[5] = {0, -0.12, -0.03, 0.06, 0.15};
    a.abduction = kSpread[finger] * (1 - g);
    a.baseFlex = 1.20 * g;
    a.middleFlex = 1.30 * g;
    return a;
}

QuatD quatOf(const Pose& p) { return quatFromArray(p.q); }

std::int16_t toI16(double v)
{
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

void putQuat(const QuatD& q, std::int16_t out[4])
{
    // Wire order x, y, z, w.
    const QuatD n = quatNormalized(q);
    out[0] = toI16(n[1] * wire::kQuatScale);
    out[1] = toI16(n[2] * wire::kQuatScale);
    out[2] = toI16(n[3] * wire::kQuatScale);
    out[3] = toI16(n[0] * wire::kQuatScale);
}

// Accelerometer (gravity reaction, Z up) and gyroscope of a body with world
// attitude q0 now and q1 one step later.
void putImu(const QuatD& q0, const QuatD& q1, std::int16_t acc[3], std::int16_t gyro[3])
{
    static constexpr double kUp[3] = {0, 0, 1};
    double a[3];
    rotateVector(quatConjugate(q0).data(), kUp, a);
    double w[3];
    quatBodyRate(q0, q1, kRateStepSec, w);
    for (int i = 0; i < 3; ++i) {
        acc[i] = toI16(a[i] * wire::kAccLsbPerG);
        gyro[i] = toI16(w[i] * 180.0 / std::numbers::pi * wire::kGyroLsbPerDps);
    }
}

} // namespace

HandMotion::HandMotion(bool rightHand) : HandMotion(rightHand, hm::defaultGeometry()) {}

HandMotion::HandMotion(bool rightHand, const hm::HandGeometry& geometry, bool holdOpen)
    : HandMotion(rightHand, modelSimHand(geometry), holdOpen)
{
}

HandMotion::HandMotion(bool rightHand, const SimHand& hand, bool holdOpen)
    : m_right(rightHand), m_hand(hand), m_holdOpen(holdOpen)
{
    std::mt19937_64 rng(hand.motionSeed * 0x9E3779B97F4A7C15ull + 7);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int f = 0; f < hm::kFingers; ++f) {
        m_period[f] = uniform(2.2, 5.5);
        m_phase[f] = uniform(0, kTwoPi);
        m_burstEvery[f] = uniform(5.0, 9.0);
    }
}

hm::HandGeometry HandMotion::geometryFor(const SignalOptions& options) { return simHandFor(options).geometry; }

double HandMotion::gripAt(double t, int finger) const
{
    if (!m_hand.independentFingers)
        return gripOf(t, finger);
    // Each finger at its own pace; now and then a short fast flurry (about
    // 2 Hz) rides on it, faded in and out so the finger never jumps.
    const double slow = 0.5 - 0.5 * std::cos(kTwoPi * t / m_period[finger] + m_phase[finger]);
    const double inBurst = std::fmod(t + m_phase[finger], m_burstEvery[finger]);
    const double fade = inBurst < 1.2 ? std::pow(std::sin(std::numbers::pi * inBurst / 1.2), 2) : 0.0;
    return std::clamp(slow + 0.3 * fade * std::sin(kTwoPi * t / 0.45), 0.0, 1.0);
}

void HandMotion::truthAt(double t, SampleTruth* out) const
{
    if (m_holdOpen)
        t = 0;   // the motion's open, straight start
    out->rightHand = m_right;
    out->grip = gripOf(t, 2);
    out->joints[0] = Pose{};
    hm::FingerAngles cued[hm::kFingers];
    const bool gesture = m_gestures && m_gestures->anglesAt(t, m_hand, cued);
    for (int f = 0; f < hm::kFingers; ++f) {
        const hm::FingerAngles angles = m_holdOpen ? hm::openHandAngles(f)
                                                   : hm::clampToLimits(f, gesture ? cued[f] : anglesFor(f, gripAt(t, f)));
        const hm::FingerChain chain = m_hand.finger(f, angles);
        for (int k = 0; k < 4; ++k)
            out->joints[1 + 4 * f + k] = chain.joint[k];
        out->coilInWrist[f] = chain.coil;
    }

    // The wrist bends and deviates; the forearm turns against the hand about the wrist.
    const QuatD wristJoint =
        quatMul(quatFromAxisAngle(1, 0, 0, 0.35 * wave(t, 5.0)), quatFromAxisAngle(0, 0, 1, 0.15 * wave(t, 6.5)));
    Pose wristBend;
    quatStore(quatConjugate(wristJoint), wristBend.q);
    out->forearmInWrist = hm::compose(wristBend, m_hand.geometry.forearmInWrist);

    const Pose wristToSource = hm::inverse(m_hand.geometry.sourceInWrist);
    for (int f = 0; f < 5; ++f)
        out->nodeInSource[f] = hm::compose(wristToSource, out->coilInWrist[f]);
    out->nodeInSource[5] = hm::compose(wristToSource, out->forearmInWrist);

    // The whole hand turns: yaw, pitch and roll at unrelated periods.
    Pose world;
    const QuatD yawPitch =
        quatMul(quatFromAxisAngle(0, 0, 1, 0.7 * wave(t, 10.0)), quatFromAxisAngle(0, 1, 0, 0.35 * wave(t, 7.0)));
    quatStore(quatNormalized(quatMul(yawPitch, quatFromAxisAngle(1, 0, 0, 0.5 * wave(t, 13.0, 1.0)))), world.q);

    // A left glove is the mirror image: its own poses are the model's mirrored,
    // and its hardware reports them through the same axis map.
    if (!m_right) {
        for (auto& n : out->nodeInSource)
            n = hm::mirror(n);
        world = hm::mirror(world);
    }
    std::copy(world.q, world.q + 4, out->wristInWorld);
    for (int n = 0; n < 6; ++n)
        out->nodeInSourceHw[n] = hm::modelToHardware(out->nodeInSource[n]);
}

void HandMotion::packetAt(double t, const wire::TxParams& tx, const wire::RxParams rx[6],
                          std::uint8_t batteryPercent, SampleTruth* outTruth, wire::SamplePacket* out) const
{
    SampleTruth now;
    SampleTruth next;
    truthAt(t, &now);
    truthAt(t + kRateStepSec, &next);

    // The source's hardware frame sits turned by the axis map inside its model frame.
    double sourceHwToModel[4];
    hm::quatFromMatrix(hm::kSourceHwToModel, sourceHwToModel);
    Pose sourceModel = m_hand.geometry.sourceInWrist;
    if (!m_right)
        sourceModel = hm::mirror(sourceModel);
    const QuatD sourceHw = quatMul(quatOf(sourceModel), quatFromArray(sourceHwToModel));
    const QuatD worldSource0 = quatMul(quatFromArray(now.wristInWorld), sourceHw);
    const QuatD worldSource1 = quatMul(quatFromArray(next.wristInWorld), sourceHw);

    for (int n = 0; n < 6; ++n) {
        wire::NodeSample& node = out->node[n];
        const Pose& pose = now.nodeInSourceHw[n];
        double ideal[3][3], measured[3][3];
        const double mm[3] = {pose.p[0] * 1000.0, pose.p[1] * 1000.0, pose.p[2] * 1000.0};
        double rot[3][3];
        hm::matrixFromQuat(pose.q, rot);
        wire::idealCoupling(mm, rot, ideal);
        wire::applyCalibration(tx, rx[n], ideal, measured);
        wire::packCoupling(measured, node);
        putImu(quatMul(worldSource0, quatOf(pose)), quatMul(worldSource1, quatOf(next.nodeInSourceHw[n])), node.acc,
               node.gyro);
        node.flags = wire::kNodePosePresent | wire::kNodeImuPresent;
    }
    putImu(worldSource0, worldSource1, out->sourceAcc, out->sourceGyro);
    putQuat(worldSource0, out->sourceQuat);
    out->sourceFlags = wire::kSourceImuValid | wire::kSourceAttitudeValid;
    out->batteryPercent = batteryPercent;
    if (outTruth)
        *outTruth = now;
}

} // namespace orv::glovesim
