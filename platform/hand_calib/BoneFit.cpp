#include "BoneFit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::handcalib {
namespace {

namespace hm = orv::handmodel;

constexpr double kMinFlex = -0.5;
constexpr double kMaxFlex = 2.6;
constexpr int kIterations = 60;
// Below these noises (m, rad) the data count as noise-free: the priors vanish.
constexpr double kNoiseFloor = 1e-5;
constexpr double kTurnNoiseFloor = 1e-5;
// Residuals beyond this many of their expected size weigh linearly.
constexpr double kHuberScale = 2.5;

// Parameters: L0, L1 and the coil mount's error along the distal bone.
constexpr int kParams = 3;

struct Model {
    double y, z;
    double dy, dz;                     // d/dm
    double ay[kParams], az[kParams];   // d/dparameter
};

Model predict(double m, const double P[kParams])
{
    const double a = 5.0 * m / 3.0, b = 2.0 * m / 3.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    Model r;
    r.y = P[0] * ca + P[1] * cb + P[2];
    r.z = -(P[0] * sa + P[1] * sb);
    r.dy = -P[0] * (5.0 / 3.0) * sa - P[1] * (2.0 / 3.0) * sb;
    r.dz = -(P[0] * (5.0 / 3.0) * ca + P[1] * (2.0 / 3.0) * cb);
    r.ay[0] = ca;
    r.ay[1] = cb;
    r.ay[2] = 1;
    r.az[0] = -sa;
    r.az[1] = -sb;
    r.az[2] = 0;
    return r;
}

double residual2(const FingerPoint& p, double m, const double P[kParams])
{
    const Model r = predict(m, P);
    return (p.y - r.y) * (p.y - r.y) + (p.z - r.z) * (p.z - r.z);
}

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

// The Huber loss of a squared residual r2 (quadratic up to k, linear beyond)
// and the weight it gives the sample in the normal equations.
double sampleCost(double r2, double k)
{
    if (k <= 0 || r2 <= k * k)
        return r2;
    return 2 * k * std::sqrt(r2) - k * k;
}

double sampleWeight(double r2, double k) { return k <= 0 || r2 <= k * k ? 1.0 : k / std::sqrt(r2); }

// The prior residuals (want 0, in units of their spread) and their derivatives.
int priorTerms(const FitPrior& prior, const double P[kParams], double e[2], double J[2][kParams])
{
    int n = 0;
    if (prior.ratio > 0 && prior.ratioSd > 0) {
        const double w = 1.0 / prior.ratioSd;
        e[n] = w * (std::log(P[0] / P[1]) - std::log(prior.ratio));
        J[n][0] = w / P[0];
        J[n][1] = -w / P[1];
        J[n][2] = 0;
        ++n;
    }
    if (prior.mountSd > 0) {
        const double w = 1.0 / prior.mountSd;
        e[n] = w * P[2];
        J[n][0] = J[n][1] = 0;
        J[n][2] = w;
        ++n;
    }
    return n;
}

double plainCost(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double P[kParams])
{
    double c = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        c += residual2(pts[i], m[i], P);
    return c;
}

// Gaussian elimination with partial pivoting.
template <int N>
bool solveN(const double a[N][N], const double b[N], double x[N])
{
    double m[N][N + 1];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c)
            m[r][c] = a[r][c];
        m[r][N] = b[r];
    }
    for (int c = 0; c < N; ++c) {
        int piv = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[piv][c]))
                piv = r;
        if (std::fabs(m[piv][c]) < 1e-18)
            return false;
        for (int k = 0; k <= N; ++k)
            std::swap(m[c][k], m[piv][k]);
        for (int r = 0; r < N; ++r) {
            if (r == c)
                continue;
            const double f = m[r][c] / m[c][c];
            for (int k = c; k <= N; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    for (int r = 0; r < N; ++r)
        x[r] = m[r][N] / m[r][r];
    return true;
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
            double mount[3], axis[3];
            hm::rotateVector(inWrist.q, c, mount);
            hm::rotateVector(inWrist.q, ey, axis);
            for (int i = 0; i < 3; ++i) {
                pt.dip[i] = inWrist.p[i] - mount[i];
                pt.axis[i] = axis[i];
            }
            pt.y = wy * ct + wz * st;
            pt.z = -wy * st + wz * ct;
            pt.baseY = py;
            pt.baseZ = pz;
            pt.theta = theta;
            pt.mountY = c[1];
            pt.mountZ = c[2];
            pt.offPlane = std::fabs(px - c[0]);
            out[f].push_back(pt);
        }
    }
}

namespace {

// Plain least squares with the distal angle taken as read: Levenberg-Marquardt
// over the parameters and every sample's flexion, the flexions eliminated
// (each touches one sample only). False when cancelled.
bool runPlain(const std::vector<FingerPoint>& pts, double P[kParams], std::vector<double>& m,
              const std::atomic<bool>& cancel)
{
    const std::size_t n = pts.size();
    double lambda = 1e-3;
    double current = plainCost(pts, m, P);
    std::vector<double> hmm(n), gm(n), hlm(n * kParams), mNew(n);
    for (int it = 0; it < kIterations; ++it) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        double hll[kParams][kParams] = {}, gl[kParams] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const Model r = predict(m[i], P);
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
        bool improved = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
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
            double dl[kParams];
            if (!solveN<kParams>(s, rhs, dl)) {
                lambda *= 10;
                continue;
            }
            double Pn[kParams];
            for (int a = 0; a < kParams; ++a)
                Pn[a] = a < 2 ? std::max(1e-3, P[a] + dl[a]) : std::clamp(P[a] + dl[a], -0.01, 0.01);
            for (std::size_t i = 0; i < n; ++i) {
                const double d = hmm[i] * (1 + lambda) + 1e-12;
                double dm = gm[i];
                for (int a = 0; a < kParams; ++a)
                    dm -= hlm[i * kParams + a] * dl[a];
                mNew[i] = std::clamp(m[i] + dm / d, kMinFlex, kMaxFlex);
            }
            const double next = plainCost(pts, mNew, Pn);
            if (next < current) {
                improved = true;
                const double gain = current - next;
                current = next;
                std::copy(Pn, Pn + kParams, P);
                m.swap(mNew);
                lambda = std::max(1e-9, lambda * 0.3);
                if (gain < 1e-16 * double(n))
                    it = kIterations;
            } else {
                lambda *= 10;
            }
        }
        if (!improved)
            break;
    }
    return true;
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
        const Model r = predict(m[i], P);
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

// The bundle: each sample's middle flexion m and distal angle t are unknowns;
// its position in the base frame (variance posVar per axis) and the angle read
// from its turn (turnVar) are the measurements, each in units of its noise.
struct Bundle {
    double sp = 1, st = 1;  // noise SDs: position (m), angle (rad)
    double huberK = 0;
    FitPrior prior;
};

struct BundleTerms {
    double e[3];             // residuals
    double ju[3][2];         // d prediction / d (m, t)
    double jp[3][kParams];   // d prediction / d parameter
};

BundleTerms bundleTerms(const Bundle& b, const FingerPoint& pt, double m, double t, const double P[kParams])
{
    const Model q = predict(m, P);
    const double uy = q.y + pt.mountY, uz = q.z + pt.mountZ;
    const double ct = std::cos(t), st = std::sin(t);
    const double py = uy * ct - uz * st, pz = uy * st + uz * ct;
    BundleTerms r;
    r.e[0] = (pt.baseY - py) / b.sp;
    r.e[1] = (pt.baseZ - pz) / b.sp;
    r.e[2] = std::remainder(pt.theta - t, 2 * std::numbers::pi) / b.st;
    r.ju[0][0] = (q.dy * ct - q.dz * st) / b.sp;
    r.ju[1][0] = (q.dy * st + q.dz * ct) / b.sp;
    r.ju[2][0] = 0;
    r.ju[0][1] = -pz / b.sp;
    r.ju[1][1] = py / b.sp;
    r.ju[2][1] = 1 / b.st;
    for (int a = 0; a < kParams; ++a) {
        r.jp[0][a] = (q.ay[a] * ct - q.az[a] * st) / b.sp;
        r.jp[1][a] = (q.ay[a] * st + q.az[a] * ct) / b.sp;
        r.jp[2][a] = 0;
    }
    return r;
}

double bundleCost(const Bundle& b, const std::vector<FingerPoint>& pts, const std::vector<double>& m,
                  const std::vector<double>& t, const double P[kParams])
{
    double c = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const BundleTerms r = bundleTerms(b, pts[i], m[i], t[i], P);
        c += sampleCost(r.e[0] * r.e[0] + r.e[1] * r.e[1] + r.e[2] * r.e[2], b.huberK);
    }
    double e[2], J[2][kParams];
    const int n = priorTerms(b.prior, P, e, J);
    for (int k = 0; k < n; ++k)
        c += e[k] * e[k];
    return c;
}

// Levenberg-Marquardt over the parameters and every sample's two unknowns,
// these eliminated sample by sample. False when cancelled.
bool runBundle(const std::vector<FingerPoint>& pts, const Bundle& b, double P[kParams], std::vector<double>& m,
               const std::atomic<bool>& cancel)
{
    const std::size_t n = pts.size();
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = pts[i].theta;
    double lambda = 1e-3;
    double current = bundleCost(b, pts, m, t, P);
    // Per sample: H_uu (3 distinct), H_up (2 x kParams), g_u (2).
    std::vector<double> huu(n * 3), hup(n * 2 * kParams), gu(n * 2), mNew(n), tNew(n);
    for (int it = 0; it < kIterations; ++it) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        double hpp[kParams][kParams] = {}, gp[kParams] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const BundleTerms r = bundleTerms(b, pts[i], m[i], t[i], P);
            const double w = sampleWeight(r.e[0] * r.e[0] + r.e[1] * r.e[1] + r.e[2] * r.e[2], b.huberK);
            double* h = &huu[i * 3];
            h[0] = h[1] = h[2] = 0;
            double* g = &gu[i * 2];
            g[0] = g[1] = 0;
            double* x = &hup[i * 2 * kParams];
            std::fill(x, x + 2 * kParams, 0.0);
            for (int k = 0; k < 3; ++k) {
                h[0] += w * r.ju[k][0] * r.ju[k][0];
                h[1] += w * r.ju[k][0] * r.ju[k][1];
                h[2] += w * r.ju[k][1] * r.ju[k][1];
                g[0] += w * r.ju[k][0] * r.e[k];
                g[1] += w * r.ju[k][1] * r.e[k];
                for (int a = 0; a < kParams; ++a) {
                    x[a] += w * r.ju[k][0] * r.jp[k][a];
                    x[kParams + a] += w * r.ju[k][1] * r.jp[k][a];
                    gp[a] += w * r.jp[k][a] * r.e[k];
                    for (int c = 0; c < kParams; ++c)
                        hpp[a][c] += w * r.jp[k][a] * r.jp[k][c];
                }
            }
        }
        double e[2], J[2][kParams];
        const int terms = priorTerms(b.prior, P, e, J);
        for (int k = 0; k < terms; ++k)
            for (int a = 0; a < kParams; ++a) {
                gp[a] -= J[k][a] * e[k];
                for (int c = 0; c < kParams; ++c)
                    hpp[a][c] += J[k][a] * J[k][c];
            }
        bool improved = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            double s[kParams][kParams], rhs[kParams];
            for (int a = 0; a < kParams; ++a) {
                rhs[a] = gp[a];
                for (int c = 0; c < kParams; ++c)
                    s[a][c] = hpp[a][c] + (a == c ? lambda * (hpp[a][a] + 1e-9) : 0);
            }
            // Schur complement: s -= H_pu H_uu^-1 H_up, rhs -= H_pu H_uu^-1 g_u.
            auto inverse = [&](std::size_t i, double inv[3]) {
                const double* h = &huu[i * 3];
                const double a = h[0] * (1 + lambda) + 1e-12, c = h[2] * (1 + lambda) + 1e-12, bb = h[1];
                const double det = a * c - bb * bb;
                inv[0] = c / det;
                inv[1] = -bb / det;
                inv[2] = a / det;
            };
            for (std::size_t i = 0; i < n; ++i) {
                double inv[3];
                inverse(i, inv);
                const double* x = &hup[i * 2 * kParams];
                const double* g = &gu[i * 2];
                double y[2][kParams]; // H_uu^-1 H_up
                for (int a = 0; a < kParams; ++a) {
                    y[0][a] = inv[0] * x[a] + inv[1] * x[kParams + a];
                    y[1][a] = inv[1] * x[a] + inv[2] * x[kParams + a];
                }
                for (int a = 0; a < kParams; ++a) {
                    rhs[a] -= y[0][a] * g[0] + y[1][a] * g[1];
                    for (int c = 0; c < kParams; ++c)
                        s[a][c] -= x[a] * y[0][c] + x[kParams + a] * y[1][c];
                }
            }
            double dp[kParams];
            if (!solveN<kParams>(s, rhs, dp)) {
                lambda *= 10;
                continue;
            }
            double Pn[kParams];
            for (int a = 0; a < kParams; ++a)
                Pn[a] = a < 2 ? std::max(1e-3, P[a] + dp[a]) : std::clamp(P[a] + dp[a], -0.01, 0.01);
            for (std::size_t i = 0; i < n; ++i) {
                double inv[3];
                inverse(i, inv);
                const double* x = &hup[i * 2 * kParams];
                double r0 = gu[i * 2], r1 = gu[i * 2 + 1];
                for (int a = 0; a < kParams; ++a) {
                    r0 -= x[a] * dp[a];
                    r1 -= x[kParams + a] * dp[a];
                }
                mNew[i] = std::clamp(m[i] + inv[0] * r0 + inv[1] * r1, kMinFlex, kMaxFlex);
                tNew[i] = t[i] + inv[1] * r0 + inv[2] * r1;
            }
            const double next = bundleCost(b, pts, mNew, tNew, Pn);
            if (next < current) {
                improved = true;
                const double gain = current - next;
                current = next;
                std::copy(Pn, Pn + kParams, P);
                m.swap(mNew);
                t.swap(tNew);
                lambda = std::max(1e-9, lambda * 0.3);
                if (gain < 1e-9 * double(n))
                    it = kIterations;
            } else {
                lambda *= 10;
            }
        }
        if (!improved)
            break;
    }
    return true;
}

} // namespace

FitResult fitFinger(const std::vector<FingerPoint>& pts, const double start[3], const FitPrior& prior,
                    const std::atomic<bool>& cancel)
{
    FitResult res;
    double P[kParams] = {start[0], start[1], 0};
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
    Bundle b;
    b.sp = std::sqrt(posVar);
    b.st = std::max(std::sqrt(turnVar), kTurnNoiseFloor);
    b.huberK = kHuberScale * std::sqrt(3.0);
    b.prior = prior;
    if (!runBundle(pts, b, P, m, cancel)) {
        res.cancelled = true;
        return res;
    }
    res.rmsMm = rms(pts, m, P) * 1000.0;
    res.length[0] = P[0];
    res.length[1] = P[1];
    res.length[2] = start[2];
    res.mount[0] = P[2];
    res.mount[1] = 0;
    res.ok = std::isfinite(P[0] + P[1] + P[2]);
    return res;
}

bool fitDistalFromPinches(const PinchContact contacts[4], const double prior[5], double priorWeight, double out[5])
{
    // Unknowns: the five distal lengths. Each pinch k (thumb with finger k + 1):
    // dip_thumb + L_thumb * axis_thumb = dip_finger + L_finger * axis_finger.
    double ata[5][5] = {}, atb[5] = {};
    for (int k = 0; k < 4; ++k) {
        const PinchContact& c = contacts[k];
        const int f = k + 1;
        for (int i = 0; i < 3; ++i) {
            double row[5] = {};
            row[0] = c.thumbAxis[i];
            row[f] = -c.fingerAxis[i];
            const double rhs = c.fingerDip[i] - c.thumbDip[i];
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
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < 5; ++c) {
        int piv = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::fabs(ata[r][c]) > std::fabs(ata[piv][c]))
                piv = r;
        if (std::fabs(ata[piv][c]) < 1e-15)
            return false;
        std::swap(ata[c], ata[piv]);
        std::swap(atb[c], atb[piv]);
        for (int r = 0; r < 5; ++r) {
            if (r == c)
                continue;
            const double f = ata[r][c] / ata[c][c];
            for (int k = c; k < 5; ++k)
                ata[r][k] -= f * ata[c][k];
            atb[r] -= f * atb[c];
        }
    }
    for (int a = 0; a < 5; ++a) {
        out[a] = atb[a] / ata[a][a];
        if (!std::isfinite(out[a]))
            return false;
    }
    return true;
}

} // namespace orv::handcalib
