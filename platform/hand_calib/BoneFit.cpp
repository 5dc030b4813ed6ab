#include "BoneFit.h"

#include "DampedDescent.h"
#include "FingerBundle.h"
#include "FingerCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::handcalib {

using namespace curve;

namespace {

namespace hm = orv::handmodel;

// Below these noises (m, rad) the data count as noise-free: the priors vanish.
constexpr double kNoiseFloor = 1e-5;
constexpr double kTurnNoiseFloor = 1e-5;
// Residuals beyond this many of their expected size weigh linearly.
constexpr double kHuberScale = 2.5;

double bestFlex(const FingerPoint& p, const double P[kParams])
{
    double best = 0, bestErr = 1e300;
    for (double m = kMinFlex; m <= kMaxFlex; m += 0.02) {
        const double e = residual2(p, m, P);
        if (e < bestErr) {
            bestErr = e;
            best = m;
        }
    }
    return best;
}

double plainCost(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double P[kParams])
{
    double c = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        c += residual2(pts[i], m[i], P);
    return c;
}

} // namespace

void takePoints(const Take& take, const hm::HandGeometry& g, bool isRight, double prefixSeconds,
                std::vector<FingerPoint> out[hm::kFingers])
{
    const std::int64_t skipNs = take.count ? take.monotonicNs[0] + std::int64_t(std::max(0.0, prefixSeconds) * 1e9) : 0;
    for (std::size_t k = 0; k < take.count; ++k) {
        if (take.monotonicNs[k] < skipNs)
            continue;
        for (int f = 0; f < hm::kFingers; ++f) {
            const double* p = &take.coilPosMm[(k * 5 + f) * 3];
            const double* q = &take.coilQuatXyzw[(k * 5 + f) * 4];
            hm::Pose hw;
            for (int i = 0; i < 3; ++i)
                hw.p[i] = p[i] / 1000.0;
            hw.q[0] = q[3];
            hw.q[1] = q[0];
            hw.q[2] = q[1];
            hw.q[3] = q[2];
            if (!std::isfinite(hw.p[0] + hw.p[1] + hw.p[2] + hw.q[0] + hw.q[1] + hw.q[2] + hw.q[3]))
                continue;
            const double norm = std::sqrt(hw.q[0] * hw.q[0] + hw.q[1] * hw.q[1] + hw.q[2] * hw.q[2] + hw.q[3] * hw.q[3]);
            if (norm < 0.5)
                continue;
            hm::Pose model = hm::hardwareToModel(hw);
            for (int i = 0; i < 3; ++i)
                model.p[i] -= g.coilTxBias[f][i];
            if (!isRight)
                model = hm::mirror(model);
            const hm::Pose inWrist = hm::compose(g.sourceInWrist, model);
            const hm::Pose local = hm::compose(hm::inverse(g.finger[f].base), inWrist);

            // Abduction from the distal frame's X axis, then the distal flexion.
            double xAxis[3], yAxis[3];
            const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
            hm::rotateVector(local.q, ex, xAxis);
            hm::rotateVector(local.q, ey, yAxis);
            const double abd = std::atan2(xAxis[1], xAxis[0]);
            const double ca = std::cos(abd), sa = std::sin(abd);
            // Rz(-abd) applied to the Y axis and to the position.
            const double yy = ca * yAxis[1] - sa * yAxis[0];
            const double yz = yAxis[2];
            const double theta = std::atan2(yz, yy);
            const double px = ca * local.p[0] + sa * local.p[1];
            const double py = -sa * local.p[0] + ca * local.p[1];
            const double pz = local.p[2];
            // Take the coil's mount off: offset (0, along, -dorsal) in the distal frame.
            const double* c = g.finger[f].coilOffset;
            const double ct = std::cos(theta), st = std::sin(theta);
            const double wy = py - (c[1] * ct - c[2] * st);
            const double wz = pz - (c[1] * st + c[2] * ct);
            FingerPoint pt;
            // The distal joint and the distal bone's direction in the wrist frame.
            double mount[3], axis[3], palm[3];
            const double ez[3] = {0, 0, 1};
            hm::rotateVector(inWrist.q, c, mount);
            hm::rotateVector(inWrist.q, ey, axis);
            hm::rotateVector(inWrist.q, ez, palm);
            for (int i = 0; i < 3; ++i) {
                pt.dip[i] = inWrist.p[i] - mount[i];
                pt.axis[i] = axis[i];
                pt.palm[i] = palm[i];
            }
            pt.y = wy * ct + wz * st;
            pt.z = -wy * st + wz * ct;
            pt.baseY = py;
            pt.baseZ = pz;
            pt.theta = theta;
            pt.mountY = c[1];
            pt.mountZ = c[2];
            pt.across = px - c[0];
            pt.offPlane = std::fabs(pt.across);
            pt.abduction = abd;
            out[f].push_back(pt);
        }
    }
}

std::vector<FingerPoint> withMountMoved(const std::vector<FingerPoint>& pts, const double moved[3])
{
    std::vector<FingerPoint> out = pts;
    for (FingerPoint& p : out) {
        p.y -= moved[1];
        p.z -= moved[2];
        p.mountY += moved[1];
        p.mountZ += moved[2];
        p.across -= moved[0];
        p.offPlane = std::fabs(p.across);
    }
    return out;
}

namespace {

// Plain least squares with the distal angle taken as read: Levenberg-Marquardt
// over the parameters and every sample's flexion, the flexions eliminated
// (each touches one sample only). False when cancelled.
bool runPlain(const std::vector<FingerPoint>& pts, double P[kParams], std::vector<double>& m,
              const std::atomic<bool>& cancel)
{
    const std::size_t n = pts.size();
    std::vector<double> hmm(n), gm(n), hlm(n * kParams), mNew(n);
    double hll[kParams][kParams], gl[kParams], Pn[kParams];
    auto linearise = [&] {
        for (auto& row : hll)
            std::fill(std::begin(row), std::end(row), 0.0);
        std::fill(gl, gl + kParams, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            Model r = predictPoint(pts[i], m[i], P);
            for (int a = kCurveParams; a < kParams; ++a)
                r.ay[a] = r.az[a] = 0;
            const double ry = pts[i].y - r.y, rz = pts[i].z - r.z;
            hmm[i] = r.dy * r.dy + r.dz * r.dz;
            gm[i] = r.dy * ry + r.dz * rz;
            for (int a = 0; a < kParams; ++a) {
                hlm[i * kParams + a] = r.ay[a] * r.dy + r.az[a] * r.dz;
                gl[a] += r.ay[a] * ry + r.az[a] * rz;
                for (int b = 0; b < kParams; ++b)
                    hll[a][b] += r.ay[a] * r.ay[b] + r.az[a] * r.az[b];
            }
        }
    };
    auto propose = [&](double lambda, double* next) {
        double s[kParams][kParams], rhs[kParams];
        for (int a = 0; a < kParams; ++a) {
            rhs[a] = gl[a];
            for (int b = 0; b < kParams; ++b)
                s[a][b] = hll[a][b] + (a == b ? lambda * (hll[a][a] + 1e-9) : 0);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double d = hmm[i] * (1 + lambda) + 1e-12;
            for (int a = 0; a < kParams; ++a) {
                rhs[a] -= hlm[i * kParams + a] * gm[i] / d;
                for (int b = 0; b < kParams; ++b)
                    s[a][b] -= hlm[i * kParams + a] * hlm[i * kParams + b] / d;
            }
        }
        // The base stays put here: the bundle, with its prior, finds it.
        for (int a = kCurveParams; a < kParams; ++a) {
            for (int b = 0; b < kParams; ++b)
                s[a][b] = s[b][a] = 0;
            s[a][a] = 1;
            rhs[a] = 0;
        }
        double dl[kParams];
        if (!solveN<kParams>(s, rhs, dl))
            return false;
        for (int a = 0; a < kParams; ++a)
            Pn[a] = clampParam(a, P[a] + dl[a]);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = hmm[i] * (1 + lambda) + 1e-12;
            double dm = gm[i];
            for (int a = 0; a < kParams; ++a)
                dm -= hlm[i * kParams + a] * dl[a];
            mNew[i] = std::clamp(m[i] + dm / d, kMinFlex, kMaxFlex);
        }
        *next = plainCost(pts, mNew, Pn);
        return true;
    };
    auto accept = [&] {
        std::copy(Pn, Pn + kParams, P);
        m.swap(mNew);
    };
    return dampedDescent(kIterations, plainCost(pts, m, P), 1e-16 * double(n), cancel, linearise, propose, accept);
}

// How far the base flexion of the samples strays from any smooth function of
// their middle flexion (rad, RMS about a least-squares cubic): near the noise
// when the two joints moved in lockstep, which leaves the base's place along
// the finger to trade freely against the first segment.
double jointIndependence(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double P[kParams])
{
    constexpr int kTerms = 4;
    double ata[kTerms][kTerms] = {}, atb[kTerms] = {};
    std::vector<double> base(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The distal angle is read within one turn: a fist takes it past pi.
        base[i] = std::remainder(pts[i].theta - (1 + P[kCoupling]) * m[i], 2 * std::numbers::pi);
        double row[kTerms] = {1, m[i], m[i] * m[i], m[i] * m[i] * m[i]};
        for (int a = 0; a < kTerms; ++a) {
            atb[a] += row[a] * base[i];
            for (int b = 0; b < kTerms; ++b)
                ata[a][b] += row[a] * row[b];
        }
    }
    for (int a = 0; a < kTerms; ++a)
        ata[a][a] += 1e-9;
    double c[kTerms];
    if (pts.empty() || !solveN<kTerms>(ata, atb, c))
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double fit = c[0] + m[i] * (c[1] + m[i] * (c[2] + m[i] * c[3]));
        sum += (base[i] - fit) * (base[i] - fit);
    }
    return std::sqrt(sum / double(pts.size()));
}

double rms(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double P[kParams])
{
    double sum = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        sum += residual2(pts[i], m[i], P);
    return std::sqrt(sum / double(pts.size()));
}

// The coil's noise, read off the plain fit's residuals: its position noise
// (variance per axis, m^2), and its turn noise (rad^2), which swings the coil
// about the finger's base and counts as far as that moves it off the curve.
void noiseOf(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double P[kParams],
             double* posVar, double* turnVar)
{
    const std::size_t n = pts.size();
    double s11 = 0, s1q = 0, sqq = 0, sr = 0, srq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Model r = predictPoint(pts[i], m[i], P);
        const double t = std::hypot(r.dy, r.dz) + 1e-12;
        const double ny = -r.dz / t, nz = r.dy / t;   // normal of the curve
        // A turn by d moves the lever (ly, lz) by d (-lz, ly).
        const double ly = pts[i].y + pts[i].mountY, lz = pts[i].z + pts[i].mountZ;
        const double q = -lz * ny + ly * nz;
        const double r2 = residual2(pts[i], m[i], P), q2 = q * q;
        s11 += 1;
        s1q += q2;
        sqq += q2 * q2;
        sr += r2;
        srq += r2 * q2;
    }
    // r2 ~ position variance + turn variance * q2, least squares.
    const double det = s11 * sqq - s1q * s1q;
    double pos = sr / s11, turn = 0;
    if (det > 1e-30 * s11 * sqq) {
        pos = (sqq * sr - s1q * srq) / det;
        turn = (s11 * srq - s1q * sr) / det;
        if (turn < 0) {
            turn = 0;
            pos = sr / s11;
        } else if (pos < 0) {
            pos = 0;
            turn = srq / sqq;
        }
    }
    pos = std::max(pos, kNoiseFloor * kNoiseFloor);
    *posVar = pos;
    *turnVar = turn;
}

} // namespace

FitResult fitFinger(const std::vector<FingerPoint>& pts, const double start[3], const FitPrior& prior,
                    const std::atomic<bool>& cancel)
{
    FitResult res;
    double P[kParams] = {start[0], start[1], 0, 0, 0, 0, 0, prior.coupling};
    const std::size_t n = pts.size();
    if (n < 3)
        return res;
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 63) == 0 && cancel.load(std::memory_order_relaxed)) {
            res.cancelled = true;
            return res;
        }
        m[i] = bestFlex(pts[i], P);
    }
    // First the plain least-squares fit, whose residuals tell the noise; then,
    // from there, the bundle weighed by that noise, robust, with the priors.
    if (!runPlain(pts, P, m, cancel)) {
        res.cancelled = true;
        return res;
    }
    double posVar = 0, turnVar = 0;
    noiseOf(pts, m, P, &posVar, &turnVar);
    res.jointIndependence = jointIndependence(pts, m, P);
    Bundle b;
    b.sp = std::sqrt(posVar);
    b.st = std::max(std::sqrt(turnVar), kTurnNoiseFloor);
    b.huberK = kHuberScale;
    b.prior = prior;
    if (!runBundle(pts, b, P, m, cancel)) {
        res.cancelled = true;
        return res;
    }
    // The plain fit keeps the model's base, so a hand whose base sits elsewhere
    // shows more noise there than it has: once the bundle has moved the base,
    // the noise is read again and the bundle run with it.
    for (int pass = 0; pass < 2 && prior.baseSd > 0; ++pass) {
        noiseOf(pts, m, P, &posVar, &turnVar);
        b.sp = std::sqrt(posVar);
        b.st = std::max(std::sqrt(turnVar), kTurnNoiseFloor);
        if (!runBundle(pts, b, P, m, cancel)) {
            res.cancelled = true;
            return res;
        }
    }
    for (int i = 0; i < 3; ++i)
        res.baseShift[i] = P[3 + i];
    res.rmsMm = rms(pts, m, P) * 1000.0;
    res.length[0] = P[0];
    res.length[1] = P[1];
    res.length[2] = start[2];
    res.mount[0] = P[2];
    res.mount[1] = P[kMountZ];
    res.coupling = P[kCoupling];
    bool finite = true;
    for (double v : P)
        finite = finite && std::isfinite(v);
    res.ok = finite;
    return res;
}

bool fitDistalFromPinches(const PinchContact contacts[4], const double prior[5], double priorWeight, double out[5])
{
    // Unknowns: the five distal lengths. Each pinch k (thumb with finger k + 1)
    // meets on the pads (the model's pad contact: behind each tip, towards the palm):
    // dip_t + (L_t + pad_y) axis_t + pad_z palm_t = dip_f + (L_f + pad_y) axis_f + pad_z palm_f.
    double ata[5][5] = {}, atb[5] = {};
    for (int k = 0; k < 4; ++k) {
        const PinchContact& c = contacts[k];
        const int f = k + 1;
        for (int i = 0; i < 3; ++i) {
            double row[5] = {};
            row[0] = c.thumbAxis[i];
            row[f] = -c.fingerAxis[i];
            const double rhs = c.fingerDip[i] - c.thumbDip[i] + hm::kPadContact[1] * (c.fingerAxis[i] - c.thumbAxis[i])
                               + hm::kPadContact[2] * (c.fingerPalm[i] - c.thumbPalm[i]);
            for (int a = 0; a < 5; ++a) {
                atb[a] += row[a] * rhs;
                for (int b = 0; b < 5; ++b)
                    ata[a][b] += row[a] * row[b];
            }
        }
    }
    for (int a = 0; a < 5; ++a) {
        ata[a][a] += priorWeight * priorWeight;
        atb[a] += priorWeight * priorWeight * prior[a];
    }
    if (!solveN<5>(ata, atb, out))
        return false;
    for (int a = 0; a < 5; ++a)
        if (!std::isfinite(out[a]))
            return false;
    return true;
}

} // namespace orv::handcalib
