#include "FrameBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvelle_magsensor::detail {
namespace {

using namespace orv::wire;

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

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

} // namespace

void quaternionToEulerDeg(const double q[4], double* roll, double* pitch, double* yaw)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    *roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)) * kRadToDeg;
    *pitch = std::asin(std::clamp(2.0 * (w * y - z * x), -1.0, 1.0)) * kRadToDeg;
    *yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * kRadToDeg;
}

void FrameBuilder::setParams(const LoadedParams& params)
{
    m_params = params;
    reset();
}

void FrameBuilder::reset()
{
    std::fill(std::begin(m_hasLast), std::end(m_hasLast), false);
}

void FrameBuilder::build(const SamplePacket& packet, std::int32_t frameNumber, Frame& out)
{
    std::memset(&out, 0, sizeof out);
    out.sequence = static_cast<std::int32_t>(packet.sequence);
    out.frameNumber = frameNumber;
    for (int i = 0; i < kNodeCount; ++i) {
        buildNode(i, packet.node[i], out.nodes[i]);
        fillImu(packet.node[i].acc, packet.node[i].gyro, (packet.node[i].flags & kNodeImuPresent) != 0,
                out.imu[i]);
    }
    fillImu(packet.sourceAcc, packet.sourceGyro, (packet.sourceFlags & kSourceImuValid) != 0, out.imu[kSourceImu]);

    out.sourceAttitudeValid = (packet.sourceFlags & kSourceAttitudeValid) ? 1 : 0;
    if (out.sourceAttitudeValid)
        unitQuaternion(packet.sourceQuat, out.sourceQuaternion);
    else
        setIdentity(out.sourceQuaternion);
    out.batteryPercent = static_cast<float>(std::min<int>(packet.batteryPercent, 100));
}

void FrameBuilder::buildNode(int index, const NodeSample& node, NodePose& out)
{
    setIdentity(out.quaternion);
    const bool present = (node.flags & kNodePosePresent) != 0;
    if (present) {
        for (int k = 0; k < 3; ++k)
            out.rawPosition[k] = node.rawPos[k] / kPosLsbPerMm;
    }
    if (!present || !m_params.hasRx[index]) {
        // No usable pose: the previous one must not feed the jump check later.
        m_hasLast[index] = false;
        return;
    }

    decouple(m_params.tx, m_params.rx[index], node.rawPos, out.position);
    unitQuaternion(node.quat, out.quaternion);
    quaternionToEulerDeg(out.quaternion, &out.roll, &out.pitch, &out.yaw);
    out.valid = 1;

    bool jumped = false;
    if (m_hasLast[index]) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = out.position[k] - m_lastPos[index][k];
            d2 += d * d;
        }
        jumped = d2 > kPositionJumpMm * kPositionJumpMm;
    }
    std::copy(out.position, out.position + 3, m_lastPos[index]);
    m_hasLast[index] = true;

    // The glove flags a node when its field residuals disagree; every symptom
    // switch but the position jump (checked here) may count that flag.
    const bool flagged = (node.flags & kNodeDisturbed) != 0;
    const MagInterfOptions& o = m_options;
    const bool flagCounts = o.attitudeVsImu || o.staticResidual || o.persistentResidual || o.solveFailure
        || o.attitudeVsVqf || o.motorGlitch;
    out.interference = ((flagged && flagCounts) || (jumped && o.positionJump)) ? 1 : 0;

    float confidence = 1.0f;
    if (flagged)
        confidence = kDisturbedConfidence;
    else if (jumped)
        confidence = kJumpConfidence;
    out.magConfidence = confidence;
}

} // namespace orvelle_magsensor::detail
