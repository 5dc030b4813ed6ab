/*
 * Builds a Frame from one sample packet, with a magnetic fit for each node. build clears the
 * record, fills in the IMU samples and the source attitude, then hands each node to buildNode,
 * which undoes the calibration, fits the dipole, has the fit judged and writes the pose. Between
 * packets it keeps each node's last side of the source, fit and verdict, plus the history in the
 * checks, so packets must come in stream order. setParams clears the coil offsets and that
 * history, so offsets have to be set after it.
 */
#include "FrameBuilder.h"

#include "QuatMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvelle_magsensor::detail {
namespace {

using namespace orv::wire;
using orv::wire::NodeSample;

void setIdentity(double q[4])
{
    q[0] = q[1] = q[2] = 0.0;
    q[3] = 1.0;
}

// Wire quaternions are scaled integers; rounding leaves them slightly off unit
// length, and an all-zero one means "no rotation known".
void unitQuaternion(const std::int16_t wire[4], double q[4])
{
    double norm2 = 0.0;
    for (int k = 0; k < 4; ++k) {
        q[k] = wire[k] / kQuatScale;
        norm2 += q[k] * q[k];
    }
    // This also keeps the division below away from zero.
    if (norm2 < 1e-12) {
        setIdentity(q);
        return;
    }
    const double inv = 1.0 / std::sqrt(norm2);
    for (int k = 0; k < 4; ++k)
        q[k] *= inv;
}

void fillImu(const std::int16_t acc[3], const std::int16_t gyro[3], bool valid, ImuSample& out)
{
    std::memset(&out, 0, sizeof out);
    // A sample that is not valid stays all zero, raw counts included.
    if (!valid)
        return;
    for (int k = 0; k < 3; ++k) {
        out.raw[k] = acc[k];
        out.raw[3 + k] = gyro[k];
        out.accG[k] = acc[k] / kAccLsbPerG;
        out.gyroDps[k] = gyro[k] / kGyroLsbPerDps;
    }
    out.valid = 1;
}

// Up in the node frame from its accelerometer and in the source frame from the
// source's attitude; only while the accelerometer feels little but gravity.
bool gravityPrior(const NodeObservation& obs, GravityPrior* out)
{
    if (!obs.imuValid || !obs.sourceAttitudeValid)
        return false;
    const double g = std::sqrt(obs.accG[0] * obs.accG[0] + obs.accG[1] * obs.accG[1] + obs.accG[2] * obs.accG[2]);
    // A still accelerometer reads 1 g pointing up, so its direction serves as up. At 1.3 g the
    // hand's own motion is mixed in and the fit goes without gravity.
    if (!(g > 0.9 && g < 1.1))
        return false;
    for (int k = 0; k < 3; ++k)
        out->upInNode[k] = obs.accG[k] / g;
    const double* q = obs.sourceQuaternion;   // x, y, z, w
    // The conjugate inverts a unit quaternion, here reordered to w first. A source turned +90
    // degrees about x gets up = (0, 1, 0) in its own frame.
    const double inverse[4] = {q[3], -q[0], -q[1], -q[2]};
    static constexpr double kUp[3] = {0, 0, 1};
    orv::math::rotateVector(inverse, kUp, out->upInSource);
    return true;
}

} // namespace

void FrameBuilder::setParams(const LoadedParams& params, Handedness hand)
{
    m_params = params;
    // m_inverse[n] is usable only where this flag is true; buildNode tests it first.
    for (int n = 0; n < kNodeCount; ++n)
        m_invertible[n] = m_params.hasRx[n] && invertCalibration(m_params.tx, m_params.rx[n], &m_inverse[n]);
    // Must precede reset(), which seeds the hemispheres from the nominal hand.
    m_nominal = nominalOpenHand(hand);
    for (double(&o)[3] : m_offsetMm)
        o[0] = o[1] = o[2] = 0;
    reset();
}

void FrameBuilder::setCoilOffsets(const double offsetsMm[5][3])
{
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            m_offsetMm[f][k] = offsetsMm[f][k];
}

// Parameters, coil offsets and the pure magnetic switch survive a reset.
void FrameBuilder::reset()
{
    m_checks.reset();
    for (int n = 0; n < kNodeCount; ++n) {
        std::copy(m_nominal.node[n].positionMm, m_nominal.node[n].positionMm + 3, m_hemisphere[n]);
        m_fit[n] = DipoleFit{};
        m_verdict[n] = NodeVerdict{};
    }
}

void FrameBuilder::build(const SamplePacket& packet, std::int32_t frameNumber, Frame& out)
{
    // buildNode relies on these zeros: where it returns early, valid, position and confidence stay
    // 0.
    std::memset(&out, 0, sizeof out);
    out.sequence = static_cast<std::int32_t>(packet.sequence);
    out.frameNumber = frameNumber;
    for (int i = 0; i < kNodeCount; ++i)
        fillImu(packet.node[i].acc, packet.node[i].gyro, (packet.node[i].flags & kNodeImuPresent) != 0,
                out.imu[i]);
    fillImu(packet.sourceAcc, packet.sourceGyro, (packet.sourceFlags & kSourceImuValid) != 0, out.imu[kSourceImu]);

    out.sourceAttitudeValid = (packet.sourceFlags & kSourceAttitudeValid) ? 1 : 0;
    if (out.sourceAttitudeValid)
        unitQuaternion(packet.sourceQuat, out.sourceQuaternion);
    else
        setIdentity(out.sourceQuaternion);
    out.batteryPercent = static_cast<float>(std::min<int>(packet.batteryPercent, 100));
    // Comes last because buildNode reads the IMU samples and source attitude back from `out`.
    for (int i = 0; i < kNodeCount; ++i)
        buildNode(i, packet, out, out.nodes[i]);
}

void FrameBuilder::buildNode(int index, const SamplePacket& packet, const Frame& frame, NodePose& out)
{
    setIdentity(out.quaternion);
    const NodeSample& node = packet.node[index];
    NodeObservation obs;
    obs.imuValid = frame.imu[index].valid != 0;
    std::copy(frame.imu[index].accG, frame.imu[index].accG + 3, obs.accG);
    std::copy(frame.imu[index].gyroDps, frame.imu[index].gyroDps + 3, obs.gyroDps);
    obs.sourceAttitudeValid = frame.sourceAttitudeValid != 0;
    std::copy(frame.sourceQuaternion, frame.sourceQuaternion + 4, obs.sourceQuaternion);
    obs.deviceTimeUs = packet.deviceTimeUs;

    double measured[3][3], coupling[3][3];
    unpackCoupling(node, measured);
    const bool present = (node.flags & kNodePosePresent) != 0 && m_params.hasRx[index];
    // The old fit is dropped, yet the checks still get the sample, without a fit. The hemisphere
    // stays where the last converged fit left it.
    if (!present || !m_invertible[index]) {
        m_fit[index] = DipoleFit{};
        m_verdict[index] = m_checks.judge(index, obs);
        return;
    }
    removeCalibration(m_inverse[index], measured, coupling);
    // A reference into the history, so lastFit() and obs.fit both see this packet's result.
    DipoleFit& fit = m_fit[index];
    GravityPrior gravity;
    const bool useGravity = !m_pureMag && gravityPrior(obs, &gravity);
    fit = DipoleSolver::solve(coupling, m_hemisphere[index], useGravity ? &gravity : nullptr);
    if (useGravity && !fit.converged) {
        // Field and accelerometer disagree beyond a fit of both (a shaken
        // node, or a field far off): the field's own fit, which the checks
        // then judge against the IMU.
        fit = DipoleSolver::solve(coupling, m_hemisphere[index]);
    }
    obs.fit = &fit;
    // Judged before the convergence test, so that failed fits reach the checks too.
    m_verdict[index] = m_checks.judge(index, obs);
    std::copy(fit.closedFormMm, fit.closedFormMm + 3, out.rawPosition);
    if (!fit.converged)
        return;
    // The next fit starts on this side of the source.
    std::copy(fit.positionMm, fit.positionMm + 3, m_hemisphere[index]);
    // The pose stays zero with an identity quaternion, but the hemisphere has already moved on.
    if (m_verdict[index].withheld) {
        // A field this far from a dipole's gives a pose far from the coil's.
        out.interference = 1;
        return;
    }

    // The offset is in the coil's frame, so the fitted rotation turns it into the source frame
    // first. With offset (0, 0, 2) mm and a node turned +90 degrees about x, shift is (0, -2, 0)
    // and the reported y rises by 2 mm. The forearm has no offset.
    for (int k = 0; k < 3; ++k) {
        double shift = 0;
        if (index < 5)
            for (int l = 0; l < 3; ++l)
                shift += fit.rotation[k][l] * m_offsetMm[index][l];
        out.position[k] = fit.positionMm[k] - shift;
    }
    std::copy(fit.quaternion, fit.quaternion + 4, out.quaternion);
    const double* q = out.quaternion;   // x, y, z, w
    orv::math::quatToEulerDeg(q[3], q[0], q[1], q[2], out.roll, out.pitch, out.yaw);
    out.valid = 1;
    out.interference = m_verdict[index].interference ? 1 : 0;
    out.magConfidence = m_verdict[index].confidence;
}

} // namespace orvelle_magsensor::detail
