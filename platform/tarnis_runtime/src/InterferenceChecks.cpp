/*
 * Weighs one node's fitted pose against its own residual, the pose of the frame before and the
 * IMU, and turns disagreements into a verdict. judge() reads the switches and the selected limits,
 * then rewrites that node's history, so frames must reach it in time order. The small quaternion
 * helpers serve its two attitude comparisons.
 */
#include "InterferenceChecks.h"

#include "QuatMath.h"

#include <algorithm>
#include <cmath>

namespace orvelle_magsensor::detail {
namespace {

using orv::math::kDegToRad;

// The runtime's quaternions are x, y, z, w; the shared maths is w first.
void quatMul(const double a[4], const double b[4], double out[4])
{
    // Both inputs are copied before out is written, so out may be the same array as a or b.
    const double aw[4] = {a[3], a[0], a[1], a[2]}, bw[4] = {b[3], b[0], b[1], b[2]};
    double r[4];
    orv::math::quatMultiply(aw, bw, r);
    out[0] = r[1], out[1] = r[2], out[2] = r[3], out[3] = r[0];
}

void conj(const double q[4], double out[4])
{
    out[0] = -q[0], out[1] = -q[1], out[2] = -q[2], out[3] = q[3];
}

// v in the frame of q's body: q^-1 v q.
void toBody(const double q[4], const double v[3], double out[3])
{
    // The conjugate is the inverse only for a unit quaternion, so q must be normalised.
    const double inverse[4] = {q[3], -q[0], -q[1], -q[2]};
    orv::math::rotateVector(inverse, v, out);
}

double angleOf(const double q[4])
{
    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // q and -q are the same rotation; taking |w| picks the shorter turn, so (0, 0, 0, -1) gives 0
    // and not a full circle.
    return 2 * std::atan2(s, std::abs(q[3]));
}

double angleBetween(const double a[3], const double b[3])
{
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // A zero vector has no direction; 0 makes it count as agreement.
    if (na < 1e-12 || nb < 1e-12)
        return 0;
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
    // Rounding can push the cosine just past 1, where acos would give NaN.
    return std::acos(std::clamp(c, -1.0, 1.0));
}

} // namespace

void InterferenceChecks::reset()
{
    for (NodeHistory& h : m_history)
        h = NodeHistory{};
}

NodeVerdict InterferenceChecks::judge(int node, const NodeObservation& obs)
{
    NodeHistory& h = m_history[node];
    NodeVerdict v;
    const MagInterfOptions& o = m_options;
    const CheckLimits& L = *m_limits;
    const DipoleFit* fit = obs.fit;
    // The default verdict returned here has no bits set and confidence 0. With no fit at all,
    // sinceFailure keeps its count.
    if (!fit || !fit->converged) {
        // No pose: nothing to compare the next one with, but a failed fit is
        // remembered, as the field around it stays suspect for a moment.
        if (fit)
            h.sinceFailure = 0;
        h.hasPose = false;
        h.hasWorld = false;
        h.highResidualRun = 0;
        return v;
    }
    // The cap keeps the counter from overflowing. The first good fit after a failure counts as 1,
    // so frames 1 to 12 still trip the solve-failure check.
    h.sinceFailure = std::min(h.sinceFailure + 1, 1 << 20);

    float confidence = 1.0f;
    // Taking the minimum means several trips cost no more than one, and a lower value from the
    // residual survives.
    auto trip = [&](InterfCheck check) {
        v.tripped |= check;
        confidence = std::min(confidence, kTrippedConfidence);
    };

    const double res = fit->residualMm;
    if (o.staticResidual) {
        // Falls from 1 at the noise floor to just under the tripped value at
        // the static limit, so the confidence sinks as a distortion grows.
        const double over = (res - L.residualFloorMm) / (L.staticResidualMm - L.residualFloorMm);
        // With the standard limits, 2 mm gives over = (2 - 1) / (3 - 1) = 0.5 and confidence
        // 0.775; 3 mm gives 0.55, and from 5 mm on it stays at 0.1.
        confidence = std::min(confidence, static_cast<float>(std::clamp(1.0 - 0.45 * std::max(0.0, over), 0.1, 1.0)));
        if (res > L.staticResidualMm)
            trip(kCheckStaticResidual);
        v.withheld = v.withheld || res > L.withholdResidualMm;
    }
    // Counted even while the check is switched off; one frame at or below the limit starts the run
    // again from 0.
    h.highResidualRun = res > L.persistentResidualMm ? h.highResidualRun + 1 : 0;
    if (o.persistentResidual && h.highResidualRun >= L.persistentFrames)
        trip(kCheckPersistentResidual);

    if (o.positionJump && h.hasPose) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
            d2 += (fit->positionMm[k] - h.positionMm[k]) * (fit->positionMm[k] - h.positionMm[k]);
        if (d2 > L.positionJumpMm * L.positionJumpMm)
            trip(kCheckPositionJump);
    }
    if (o.solveFailure && h.sinceFailure <= kFailureHoldFrames)
        trip(kCheckSolveFailure);
    if (o.motorGlitch && std::abs(fit->magnitudeMismatch) > L.fieldMagnitudeMismatch)
        trip(kCheckFieldMagnitude);

    double world[4];
    const bool haveWorld = obs.sourceAttitudeValid;
    if (haveWorld)
        quatMul(obs.sourceQuaternion, fit->quaternion, world);
    if (o.attitudeVsImu && haveWorld && obs.imuValid) {
        const double g = std::sqrt(obs.accG[0] * obs.accG[0] + obs.accG[1] * obs.accG[1] + obs.accG[2] * obs.accG[2]);
        // Only while the accelerometer sees little besides gravity.
        if (g > 0.85 && g < 1.15) {
            static constexpr double kUp[3] = {0, 0, 1};
            double expected[3];
            // At rest an accelerometer reads upward, against gravity, so world up in the node's
            // frame is the expected reading. A wrong heading about the vertical does not show
            // here.
            toBody(world, kUp, expected);
            const double off = angleBetween(expected, obs.accG);
            if (off > L.attitudeImuDeg * kDegToRad)
                trip(kCheckAttitudeVsImu);
            v.withheld = v.withheld || off > L.withholdAttitudeImuDeg * kDegToRad;
        }
    }
    if (o.attitudeVsVqf && haveWorld && obs.imuValid && h.hasWorld) {
        // The unsigned difference survives the clock's wrap: from 4294967290 to 4 is 10 us.
        const double dt = static_cast<std::uint32_t>(obs.deviceTimeUs - h.timeUs) * 1e-6;
        // The rate is taken as constant over the step, which holds only for a short one; a
        // repeated timestamp is skipped too.
        if (dt > 0 && dt < 0.05) {
            double c[4], fitted[4];
            conj(h.worldQuat, c);
            // Previous inverse times current is the turn in the node's own frame, where the
            // gyroscope measures.
            quatMul(c, world, fitted);
            double w[3];
            for (int k = 0; k < 3; ++k)
                w[k] = obs.gyroDps[k] * kDegToRad * dt;
            const double a = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // sin(a/2)/a tends to 0.5 as a goes to 0; the branch avoids 0/0.
            const double s = a > 1e-12 ? std::sin(a / 2) / a : 0.5;
            const double gyro[4] = {w[0] * s, w[1] * s, w[2] * s, std::cos(a / 2)};
            double gc[4], diff[4];
            conj(gyro, gc);
            quatMul(gc, fitted, diff);
            if (angleOf(diff) > L.attitudeGyroDeg * kDegToRad)
                trip(kCheckAttitudeVsGyro);
        }
    }

    // Stored even for a tripped or withheld pose, so a node that jumps and then stays put trips
    // the jump check for one frame only.
    std::copy(fit->positionMm, fit->positionMm + 3, h.positionMm);
    h.hasPose = true;
    if (haveWorld)
        std::copy(world, world + 4, h.worldQuat);
    h.hasWorld = haveWorld;
    h.timeUs = obs.deviceTimeUs;

    v.interference = v.tripped != 0;
    v.confidence = v.withheld ? 0.0f : confidence;
    return v;
}

} // namespace orvelle_magsensor::detail
