// The hand solve: per finger a damped Gauss-Newton (Levenberg-Marquardt) search
// over abduction, base flexion and middle flexion (the distal joint follows the
// middle one) that brings the model's coil onto the measured coil position.
#include "HandIkSolver.h"

#include "hand_ik.h"
#include "HeadingTrim.h"

#include <algorithm>
#include <cmath>

namespace orv::handik {

// What one finger's solve aims at: the coil position (wrist frame, m) and,
// when useRotation is set, the coil rotation; with a prior, the angles of the
// previous frame pull the solve towards them (a damped step under noise).
struct FingerGoal {
    const hm::FingerGeometry* finger;
    double position[3];
    double rotation[4];
    bool useRotation;
    const hm::FingerAngles* prior = nullptr;
};

namespace {

constexpr double kSolvedTolerance = 1e-8;     // m: the coil is on its target
// A warm result is lost, and fresh starts are tried, only when it is this far
// off and far beyond the finger's usual residual (noise, bone mismatch).
constexpr double kLostFloor = 4e-3;            // m
constexpr double kLostOverUsual = 5.0;
constexpr double kRetryGain = 0.5e-3;          // m: a fresh start must beat the warm one by this
constexpr double kUsualRate = 0.05;            // per frame, of the usual residual's running mean
constexpr double kUsualStart = 1e-3;           // m
constexpr int kMaxIterations = 25;
// Iterations one step may spend on all fingers' fresh starts: keeps a frame's
// solve bounded when every finger looks lost at once.
constexpr int kColdBudget = 250;
// m per rad: one radian away from the previous frame costs as much as this
// much coil distance.
constexpr double kPriorWeight = 2.0e-3;
constexpr double kPinchRange = 0.030;          // m between thumb and index coil targets
constexpr double kPinchTipRange = 0.020;       // m between the solved tips
constexpr double kPinchMaxPull = 0.004;        // m each target moves at most

const hm::FingerAngles kNeutral{0, 0.15, 0.25};
const hm::FingerAngles kColdStarts[] = {
    {0, 0.15, 0.25}, {0, 0.7, 0.7}, {0, 1.2, 1.3}, {0, 0.3, 1.6}, {0, -0.15, 0.05}};

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool finitePose(const hm::Pose& p)
{
    for (double v : p.p)
        if (!std::isfinite(v))
            return false;
    for (double v : p.q)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Every joint of the chain is a number: what a solved finger must give.
bool finiteChain(const hm::FingerChain& c)
{
    for (const hm::Pose& j : c.joint)
        if (!finitePose(j))
            return false;
    return true;
}

hm::Pose poseOf(const IkPose& in)
{
    hm::Pose p;
    for (int i = 0; i < 3; ++i)
        p.p[i] = in.position[i];
    for (int i = 0; i < 4; ++i)
        p.q[i] = std::isfinite(in.rotation[i]) ? in.rotation[i] : 0.0;
    hm::quatNormalize(p.q);
    return p;
}

void toArray(const hm::FingerAngles& a, double x[3])
{
    x[0] = a.abduction;
    x[1] = a.baseFlex;
    x[2] = a.middleFlex;
}

hm::FingerAngles fromArray(const double x[3])
{
    return {x[0], x[1], x[2]};
}

// Residuals: the coil position error (m) and, with a rotation, the rotation
// error (rad) scaled by kRotationWeight (m per rad).
constexpr double kRotationWeight = 0.02;

constexpr int kMaxResiduals = 9;

// The finger's chain at x and its residuals; `sign` is the hemisphere the
// rotation error was taken in (the Jacobian needs the same one).
struct Evaluation {
    hm::FingerChain chain;
    double r[kMaxResiduals];
    double sign = 1;
};

int residual(const FingerGoal& goal, const double x[3], Evaluation* out)
{
    out->chain = hm::forwardFinger(*goal.finger, fromArray(x));
    const hm::FingerChain& c = out->chain;
    double* r = out->r;
    for (int i = 0; i < 3; ++i)
        r[i] = c.coil.p[i] - goal.position[i];
    int n = 3;
    if (goal.useRotation) {
        const double conj[4] = {goal.rotation[0], -goal.rotation[1], -goal.rotation[2], -goal.rotation[3]};
        double e[4];
        hm::quatMultiply(conj, c.coil.q, e);
        out->sign = e[0] < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i)
            r[n + i] = 2 * out->sign * e[1 + i] * kRotationWeight;
        n += 3;
    }
    if (goal.prior) {
        double p[3];
        toArray(*goal.prior, p);
        for (int i = 0; i < 3; ++i)
            r[n + i] = kPriorWeight * (x[i] - p[i]);
        n += 3;
    }
    return n;
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// d residual_i / d x_k in closed form. Abduction turns about the base's Z
// through the base joint; the base flexion about the flexion axis (X of the
// base joint) through the same point; the middle flexion about that same axis
// through the middle joint, and the distal joint follows by the finger's coupling.
void jacobian(const FingerGoal& goal, const Evaluation& at, double jac[kMaxResiduals][3])
{
    const hm::FingerChain& c = at.chain;
    const double ez[3] = {0, 0, 1}, ex[3] = {1, 0, 0};
    double axis[3][3];   // per angle, the turn axis in the wrist frame
    hm::rotateVector(goal.finger->base.q, ez, axis[0]);
    hm::rotateVector(c.joint[0].q, ex, axis[1]);
    double arm[3][3];    // coil minus base, middle and distal joint
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            arm[j][i] = c.coil.p[i] - c.joint[j].p[i];
    double dp[3][3];
    cross(axis[0], arm[0], dp[0]);
    cross(axis[1], arm[0], dp[1]);
    double middle[3], distal[3];
    cross(axis[1], arm[1], middle);
    cross(axis[1], arm[2], distal);
    const double coupling = goal.finger->distalCoupling;
    for (int i = 0; i < 3; ++i) {
        dp[2][i] = middle[i] + coupling * distal[i];
        axis[2][i] = (1 + coupling) * axis[1][i];
    }
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            jac[i][k] = dp[k][i];
    int n = 3;
    if (goal.useRotation) {
        // dq/dx_k = [0, axis_k] q / 2; the error quaternion is conj(target) q.
        const double conj[4] = {goal.rotation[0], -goal.rotation[1], -goal.rotation[2], -goal.rotation[3]};
        for (int k = 0; k < 3; ++k) {
            const double w[4] = {0, axis[k][0] / 2, axis[k][1] / 2, axis[k][2] / 2};
            double dq[4], de[4];
            hm::quatMultiply(w, c.coil.q, dq);
            hm::quatMultiply(conj, dq, de);
            for (int i = 0; i < 3; ++i)
                jac[n + i][k] = 2 * at.sign * de[1 + i] * kRotationWeight;
        }
        n += 3;
    }
    if (goal.prior)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                jac[n + i][k] = i == k ? kPriorWeight : 0.0;
}

double sumSquares(const double* v, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i)
        s += v[i] * v[i];
    return s;
}

double norm2(const double v[3])
{
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// Solves m x = b for a 3 x 3 system; false when singular.
bool solve3(const double m[3][3], const double b[3], double x[3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::abs(det) > 1e-300))
        return false;
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                t[r][k] = k == c ? b[r] : m[r][k];
        x[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) - t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0])
                + t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]))
            / det;
    }
    return true;
}

} // namespace

bool HandIkSolver::load(std::string_view calibrationText, bool isRight, std::string* error)
{
    hm::HandGeometry g;
    // Poses as written; the side of each step decides whether they are mirrored.
    if (!hm::geometryFromCalibrationText(calibrationText, true, &g, error))
        return false;
    m_geometry = g;
    m_isRight = isRight;
    m_lastIsRight = isRight;
    m_headingTrimDeg = g.headingTrimDeg;
    for (int f = 0; f < hm::kFingers; ++f) {
        m_angles[f] = kNeutral;
        m_chains[f] = hm::forwardFinger(m_geometry.finger[f], kNeutral);
    }
    m_solvedOnce.fill(false);
    m_usualResidual.fill(kUsualStart);
    m_disturbed.fill(false);
    m_hasSkeleton = false;
    return true;
}

void HandIkSolver::setHeadingTrimDeg(double degrees)
{
    m_headingTrimDeg = saneHeadingTrimDeg(degrees);
}

hm::Pose HandIkSolver::sourceInWrist(bool isRight) const
{
    const hm::Pose p = hm::sourcePoseFromBase(m_geometry.sourceRpyDeg, m_geometry.sourcePos, m_headingTrimDeg);
    return isRight ? p : hm::mirror(p);
}

bool HandIkSolver::inputTarget(const IkInput& input, int finger, hm::Pose* out) const
{
    const IkPose& tip = input.fingertips[finger];
    if (!tip.valid || !finite3(tip.position))
        return false;
    hm::Pose p = poseOf(tip);
    // The bias is a reading error of the glove's own source frame, so it comes
    // off before a left hand is mirrored.
    for (int i = 0; i < 3; ++i)
        p.p[i] -= m_geometry.coilTxBias[finger][i];
    *out = input.isRight ? p : hm::mirror(p);
    return true;
}

void HandIkSolver::targets(const IkInput& input, hm::Pose out[hm::kFingers], bool valid[hm::kFingers]) const
{
    for (int f = 0; f < hm::kFingers; ++f) {
        valid[f] = inputTarget(input, f, &out[f]);
        if (!valid[f]) {
            out[f] = hm::Pose{};
            out[f].q[0] = 0;
        }
    }
}

bool HandIkSolver::forearm(const IkInput& input, hm::Pose* out) const
{
    if (!input.forearm.valid || !finite3(input.forearm.position))
        return false;
    const bool right = input.isRight != 0;
    hm::Pose sensor = poseOf(input.forearm);
    if (!right)
        sensor = hm::mirror(sensor);
    const hm::Pose mount = right ? m_geometry.forearmInWrist : hm::mirror(m_geometry.forearmInWrist);
    // Where the forearm's frame (at the wrist joint) is, judged by its module.
    *out = hm::compose(hm::compose(sourceInWrist(right), sensor), hm::inverse(mount));
    return true;
}

hm::Pose HandIkSolver::modelCoilInSource(int finger) const
{
    return hm::compose(hm::inverse(sourceInWrist(m_lastIsRight)), m_chains[finger].coil);
}

hm::Pose HandIkSolver::sourceToWrist(const hm::Pose& inSource) const
{
    return hm::compose(sourceInWrist(m_lastIsRight), inSource);
}

bool HandIkSolver::pinchTips(std::array<hm::Pose, hm::kFingers>& t, const bool valid[hm::kFingers],
                             int iterations[hm::kFingers])
{
    if (!m_pinchEnabled || !valid[0] || !valid[1] || m_disturbed[0] || m_disturbed[1])
        return false;
    double coilGap = 0;
    for (int i = 0; i < 3; ++i)
        coilGap += (t[1].p[i] - t[0].p[i]) * (t[1].p[i] - t[0].p[i]);
    if (!(std::sqrt(coilGap) < kPinchRange))
        return false;
    // The coils sit on the nails, so pads that touch leave a gap the model
    // shows between its tips; draw the tips together, fully when close and not
    // at all at the edge of the range, by moving both targets and solving again.
    const hm::FingerChain thumb = hm::forwardFinger(m_geometry.finger[0], m_angles[0]);
    const hm::FingerChain index = hm::forwardFinger(m_geometry.finger[1], m_angles[1]);
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = index.joint[3].p[i] - thumb.joint[3].p[i];
    const double gap = std::sqrt(norm2(v));
    if (!(gap < kPinchTipRange) || gap < 1e-6)
        return false;
    const double pull = (1.0 - gap / kPinchTipRange) * std::min(kPinchMaxPull, gap / 2);
    for (int i = 0; i < 3; ++i) {
        t[0].p[i] += v[i] / gap * pull;
        t[1].p[i] -= v[i] / gap * pull;
    }
    for (int f = 0; f < 2; ++f) {
        int n = 0;
        const hm::FingerAngles prior = m_angles[f];
        solveFinger(m_geometry.finger[f], f, t[f], &m_angles[f], &n, &prior);
        iterations[f] += n;
    }
    return true;
}

double HandIkSolver::solveFinger(const hm::FingerGeometry& finger, int index, const double target[3],
                                 hm::FingerAngles* angles, int* iterations)
{
    FingerGoal goal{&finger, {target[0], target[1], target[2]}, {1, 0, 0, 0}, false};
    return solve(goal, index, angles, iterations);
}

double HandIkSolver::solveFinger(const hm::FingerGeometry& finger, int index, const hm::Pose& target,
                                 hm::FingerAngles* angles, int* iterations, const hm::FingerAngles* prior)
{
    // The coil's position alone leaves two bends of the finger that reach it
    // (a straighter base with a bent middle joint, or the other way round); the
    // coil's rotation tells them apart. A first search weighs the rotation in,
    // a second one then puts the coil exactly on its position.
    FingerGoal goal{&finger, {target.p[0], target.p[1], target.p[2]}, {target.q[0], target.q[1], target.q[2], target.q[3]},
              true, prior};
    int first = 0, second = 0;
    // From the previous frame's angles one search with the rotation and the
    // prior does: under noise the coil's position is no better than the rest.
    if (prior) {
        const double error = solve(goal, index, angles, &first);
        if (iterations)
            *iterations = first;
        return error;
    }
    solve(goal, index, angles, &first);
    goal.useRotation = false;
    const double error = solve(goal, index, angles, &second);
    if (iterations)
        *iterations = first + second;
    return error;
}

double HandIkSolver::solve(const FingerGoal& goal, int index, hm::FingerAngles* angles, int* iterations)
{
    const hm::JointLimits lim = hm::jointLimits(index);
    const double lo[3] = {lim.abductionMin, lim.baseFlexMin, lim.middleFlexMin};
    const double hi[3] = {lim.abductionMax, lim.baseFlexMax, lim.middleFlexMax};
    double x[3];
    toArray(hm::clampToLimits(index, *angles), x);
    Evaluation now;
    const int n = residual(goal, x, &now);
    const double* r = now.r;
    double cost = sumSquares(r, n);
    double lambda = 1e-3;
    int it = 0;
    for (; it < kMaxIterations && std::sqrt(cost) > kSolvedTolerance; ++it) {
        double jac[kMaxResiduals][3];
        jacobian(goal, now, jac);
        double a[3][3] = {}, g[3] = {};
        // J^T J is symmetric: each pair is summed once.
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < n; ++i)
                g[k] += jac[i][k] * r[i];
            for (int l = k; l < 3; ++l) {
                double s = 0;
                for (int i = 0; i < n; ++i)
                    s += jac[i][k] * jac[i][l];
                a[k][l] = a[l][k] = s;
            }
        }
        // A joint at its limit that the descent would push further out stays put.
        bool pinned[3];
        for (int k = 0; k < 3; ++k)
            pinned[k] = (x[k] <= lo[k] + 1e-12 && g[k] > 0) || (x[k] >= hi[k] - 1e-12 && g[k] < 0);
        bool accepted = false;
        double stepSize = 0;
        for (int attempt = 0; attempt < 10 && !accepted; ++attempt) {
            double m[3][3];
            double rhs[3];
            for (int k = 0; k < 3; ++k) {
                rhs[k] = pinned[k] ? 0.0 : -g[k];
                for (int l = 0; l < 3; ++l)
                    m[k][l] = (pinned[k] || pinned[l]) ? (k == l ? 1.0 : 0.0)
                                                       : a[k][l] + (k == l ? lambda * (a[k][k] + 1e-9) : 0.0);
            }
            double delta[3];
            if (!solve3(m, rhs, delta)) {
                lambda *= 10;
                continue;
            }
            double xn[3];
            for (int k = 0; k < 3; ++k)
                xn[k] = std::clamp(x[k] + delta[k], lo[k], hi[k]);
            Evaluation trial;
            residual(goal, xn, &trial);
            const double costN = sumSquares(trial.r, n);
            if (costN < cost) {
                // Under noise the minimum is not zero: a step that gains next
                // to nothing ends the search.
                if (cost - costN < 1e-6 * cost)
                    stepSize = 0;
                else
                    stepSize = std::abs(xn[0] - x[0]) + std::abs(xn[1] - x[1]) + std::abs(xn[2] - x[2]);
                for (int k = 0; k < 3; ++k)
                    x[k] = xn[k];
                now = trial;
                cost = costN;
                lambda = std::max(lambda / 3, 1e-9);
                accepted = true;
            } else {
                lambda *= 5;
            }
        }
        if (!accepted || stepSize < 1e-12)
            break;
    }
    *angles = fromArray(x);
    if (iterations)
        *iterations = it;
    // The position part of the remaining error.
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

int HandIkSolver::step(const IkInput& input, IkStepOutput* output)
{
    if (input.version != OV_IK_INPUT_VERSION)
        return OV_IK_ERR_ARGUMENT;
    if (output)
        output->frameNumber = input.frameNumber;

    const bool right = input.isRight != 0;
    m_lastIsRight = right;
    const hm::Pose source = sourceInWrist(right);

    std::array<hm::Pose, hm::kFingers> wristTarget{};
    bool valid[hm::kFingers];
    bool any = false;
    for (int f = 0; f < hm::kFingers; ++f) {
        hm::Pose inSource;
        valid[f] = inputTarget(input, f, &inSource);
        if (valid[f])
            wristTarget[f] = hm::compose(source, inSource);
        any = any || valid[f];
    }
    if (!any) {
        if (output)
            output->status = OV_IK_ERR_NO_TARGETS;
        return OV_IK_ERR_NO_TARGETS;
    }
    int held = 0, solved = 0, coldIterations = 0;
    float errorMm[hm::kFingers] = {};
    int iterations[hm::kFingers] = {};
    for (int f = 0; f < hm::kFingers; ++f) {
        if (m_disturbed[f] || !valid[f]) {
            held |= 1 << f;
            continue;
        }
        const hm::FingerGeometry& fg = m_geometry.finger[f];
        const bool warm = m_solvedOnce[f];
        const hm::FingerAngles prior = m_angles[f];
        hm::FingerAngles best = warm ? m_angles[f] : kNeutral;
        double bestError = solveFinger(fg, f, wristTarget[f], &best, &iterations[f], warm ? &prior : nullptr);
        const bool lost = !warm || bestError > std::max(kLostFloor, kLostOverUsual * m_usualResidual[f]);
        if (lost) {
            // A warm start can sit in the wrong basin after a fast move.
            for (const hm::FingerAngles& seed : kColdStarts) {
                if (coldIterations >= kColdBudget)
                    break;
                hm::FingerAngles a = seed;
                int n = 0;
                const double e = solveFinger(fg, f, wristTarget[f], &a, &n);
                iterations[f] += n;
                coldIterations += n;
                if (e < bestError - kRetryGain) {
                    bestError = e;
                    best = a;
                }
            }
        }
        // A target or a geometry beyond any number (a coil offset of 1e300)
        // gives no usable solve: the finger holds its pose instead. The error
        // is reported in float millimetres, so it must be finite there too.
        if (!std::isfinite(static_cast<float>(bestError * 1000)) || !finiteChain(hm::forwardFinger(fg, best))) {
            held |= 1 << f;
            continue;
        }
        // What this finger's solve usually leaves: the yardstick of "lost".
        // Also after fresh starts that found nothing better: then the
        // residual is this hand's (bones unlike the calibration), and fresh
        // starts must not run on every frame.
        m_usualResidual[f] += kUsualRate * (std::max(bestError, 0.2e-3) - m_usualResidual[f]);
        m_angles[f] = best;
        m_solvedOnce[f] = true;
        errorMm[f] = static_cast<float>(bestError * 1000);
        solved |= 1 << f;
    }
    const bool pinch = pinchTips(wristTarget, valid, iterations);
    std::array<hm::FingerChain, hm::kFingers> chains;
    for (int f = 0; f < hm::kFingers; ++f) {
        chains[f] = hm::forwardFinger(m_geometry.finger[f], m_angles[f]);
        // Never a skeleton with a joint that is not a number.
        if (!finiteChain(chains[f])) {
            if (output)
                output->status = OV_IK_ERR_NO_SOLUTION;
            return OV_IK_ERR_NO_SOLUTION;
        }
    }
    m_chains = chains;
    m_hasSkeleton = true;

    if (output) {
        output->status = held;
        output->solvedMask = solved;
        output->heldMask = held;
        for (int f = 0; f < hm::kFingers; ++f) {
            output->coilErrorMm[f] = errorMm[f];
            output->iterations[f] = iterations[f];
        }
        output->pinchActive = pinch ? 1 : 0;
    }
    return held;
}

void HandIkSolver::skeleton(float positions[21][3], float rotations[21][4]) const
{
    for (int i = 0; i < 3; ++i)
        positions[0][i] = 0;
    rotations[0][0] = 1;
    rotations[0][1] = rotations[0][2] = rotations[0][3] = 0;
    for (int f = 0; f < hm::kFingers; ++f) {
        for (int j = 0; j < 4; ++j) {
            const hm::Pose& p = m_chains[f].joint[j];
            const int k = 1 + 4 * f + j;
            for (int i = 0; i < 3; ++i)
                positions[k][i] = static_cast<float>(p.p[i]);
            for (int i = 0; i < 4; ++i)
                rotations[k][i] = static_cast<float>(p.q[i]);
        }
    }
}

} // namespace orv::handik
