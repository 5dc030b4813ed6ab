/*
 * Fits one finger's shared parameters together with two unknowns per sample, the middle flexion m
 * and the angle t, by robust least squares with priors. dampedDescent drives three steps that
 * share buffers: linearise fills the normal equations at the current point, propose solves them
 * for one damping and leaves a candidate beside that point, accept makes the candidate current. So
 * propose needs a linearise before it, and accept belongs to the propose just run. Each sample's
 * pair of unknowns is eliminated first, which leaves a system of kParams unknowns however many
 * samples there are.
 */
#include "FingerBundle.h"

#include "DampedDescent.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::handcalib {

using namespace curve;

namespace {

// Rows: the coil along and out of the finger's plane, its angle, its
// distance across the plane.
constexpr int kRows = 4;

// Every row is divided by its noise. The residuals are measured minus predicted while the
// derivatives are of the prediction, so J^T e already points downhill and a step is added, not
// subtracted.
struct BundleTerms {
    double e[kRows];             // residuals
    double ju[kRows][2];         // d prediction / d (m, t)
    double jp[kRows][kParams];   // d prediction / d parameter
};

BundleTerms bundleTerms(const Bundle& b, const FingerPoint& pt, double m, double t, const double P[kParams])
{
    const Model q = predict(m, P);
    // The sample's mount joins the curve before the turn by t, so it swings with the angle; the
    // shift and P[5] are added after the turn.
    const double uy = q.y + pt.mountY, uz = q.z + pt.mountZ;
    const double ct = std::cos(t), st = std::sin(t);
    const double py = uy * ct - uz * st, pz = uy * st + uz * ct;
    const TurnedShift sh = turnedShift(pt, P);
    BundleTerms r{};
    r.e[0] = (pt.baseY - py - sh.y) / b.sp;
    r.e[1] = (pt.baseZ - pz - P[5]) / b.sp;
    // Across the plane, the abduction read off the coil's turn swings the
    // whole finger: that noise counts there.
    const double acrossSd = std::sqrt(b.sp * b.sp + b.st * b.st * (pt.baseY * pt.baseY + pt.baseZ * pt.baseZ));
    // The spread uses measured positions only, so it stays constant during the fit and needs no
    // derivative. With b.sp 1 mm, b.st 0.02 rad and a coil 80 mm out, it is sqrt(1 + 1.6^2), about
    // 1.9 mm.
    r.e[3] = (pt.across - sh.x) / acrossSd;
    // Wrapped to the nearest turn: a theta of 3.1 against a t of -3.1 gives -0.083, not 6.2.
    r.e[2] = std::remainder(pt.theta - t, 2 * std::numbers::pi) / b.st;
    r.ju[0][0] = (q.dy * ct - q.dz * st) / b.sp;
    r.ju[1][0] = (q.dy * st + q.dz * ct) / b.sp;
    r.ju[2][0] = 0;
    // Turning by dt moves (py, pz) by (-pz, py) dt. Row 3 depends on neither m nor t and keeps its
    // zeros.
    r.ju[0][1] = -pz / b.sp;
    r.ju[1][1] = py / b.sp;
    r.ju[2][1] = 1 / b.st;
    for (int a = 0; a < kParams; ++a) {
        r.jp[0][a] = (q.ay[a] * ct - q.az[a] * st) / b.sp;
        r.jp[1][a] = (q.ay[a] * st + q.az[a] * ct) / b.sp;
        r.jp[2][a] = 0;
    }
    // These must follow the loop, which writes every column of rows 0 to 2 and would overwrite
    // them.
    r.jp[0][3] = sh.dyx / b.sp;
    r.jp[0][4] = sh.dyy / b.sp;
    r.jp[1][5] = 1 / b.sp;
    r.jp[3][3] = sh.dxx / acrossSd;
    r.jp[3][4] = sh.dxy / acrossSd;
    return r;
}

double bundleCost(const Bundle& b, const std::vector<FingerPoint>& pts, const std::vector<double>& m,
                  const std::vector<double>& t, const double P[kParams])
{
    double c = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const BundleTerms r = bundleTerms(b, pts[i], m[i], t[i], P);
        // The four rows enter the loss as one sum, so a bad sample loses weight as a whole.
        c += sampleCost(r.e[0] * r.e[0] + r.e[1] * r.e[1] + r.e[2] * r.e[2] + r.e[3] * r.e[3], b.huberK);
    }
    double e[kMaxPriorTerms], J[kMaxPriorTerms][kParams];
    const int n = priorTerms(b.prior, P, e, J);
    for (int k = 0; k < n; ++k)
        c += e[k] * e[k];
    return c;
}

} // namespace

// P and m carry the start in and the result out; m needs one entry per point. On cancel they hold
// the last accepted step.
bool runBundle(const std::vector<FingerPoint>& pts, const Bundle& b, double P[kParams], std::vector<double>& m,
               const std::atomic<bool>& cancel)
{
    const std::size_t n = pts.size();
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = pts[i].theta;
    // Per sample: H_uu (3 distinct), H_up (2 x kParams), g_u (2).
    std::vector<double> huu(n * 3), hup(n * 2 * kParams), gu(n * 2), mNew(n), tNew(n);
    double hpp[kParams][kParams], gp[kParams], Pn[kParams];
    auto linearise = [&] {
        for (auto& row : hpp)
            std::fill(std::begin(row), std::end(row), 0.0);
        std::fill(gp, gp + kParams, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const BundleTerms r = bundleTerms(b, pts[i], m[i], t[i], P);
            const double w = sampleWeight(r.e[0] * r.e[0] + r.e[1] * r.e[1] + r.e[2] * r.e[2] + r.e[3] * r.e[3], b.huberK);
            double* h = &huu[i * 3];
            h[0] = h[1] = h[2] = 0;
            double* g = &gu[i * 2];
            g[0] = g[1] = 0;
            double* x = &hup[i * 2 * kParams];
            std::fill(x, x + 2 * kParams, 0.0);
            for (int k = 0; k < kRows; ++k) {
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
        double e[kMaxPriorTerms], J[kMaxPriorTerms][kParams];
        const int terms = priorTerms(b.prior, P, e, J);
        for (int k = 0; k < terms; ++k)
            for (int a = 0; a < kParams; ++a) {
                // Minus here, unlike the samples: J is the derivative of the prior's residual
                // itself.
                gp[a] -= J[k][a] * e[k];
                for (int c = 0; c < kParams; ++c)
                    hpp[a][c] += J[k][a] * J[k][c];
            }
    };
    auto propose = [&](double lambda, double* next) {
        double s[kParams][kParams], rhs[kParams];
        for (int a = 0; a < kParams; ++a) {
            rhs[a] = gp[a];
            for (int c = 0; c < kParams; ++c)
                s[a][c] = hpp[a][c] + (a == c ? lambda * (hpp[a][a] + 1e-9) : 0);
        }
        // Schur complement: s -= H_pu H_uu^-1 H_up, rhs -= H_pu H_uu^-1 g_u.
        auto inverse = [&](std::size_t i, double inv[3]) {
            const double* h = &huu[i * 3];
            // Damping makes the determinant positive even for a sample of zero weight.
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
        if (!solveN<kParams>(s, rhs, dp))
            return false;
        // The cost is taken at the clamped point, so a step spoilt by a limit is refused like any
        // other.
        for (int a = 0; a < kParams; ++a)
            Pn[a] = clampParam(a, P[a] + dp[a]);
        for (std::size_t i = 0; i < n; ++i) {
            double inv[3];
            inverse(i, inv);
            const double* x = &hup[i * 2 * kParams];
            // Back substitution: each sample's step is H_uu^-1 (g_u - H_up dp), with the same
            // damped inverse as the elimination.
            double r0 = gu[i * 2], r1 = gu[i * 2 + 1];
            for (int a = 0; a < kParams; ++a) {
                r0 -= x[a] * dp[a];
                r1 -= x[kParams + a] * dp[a];
            }
            mNew[i] = std::clamp(m[i] + inv[0] * r0 + inv[1] * r1, kMinFlex, kMaxFlex);
            tNew[i] = t[i] + inv[1] * r0 + inv[2] * r1;
        }
        *next = bundleCost(b, pts, mNew, tNew, Pn);
        return true;
    };
    auto accept = [&] {
        std::copy(Pn, Pn + kParams, P);
        m.swap(mNew);
        t.swap(tNew);
    };
    // The cost sums over samples, so the stopping gain scales with them: 1e-6 for 1000.
    return dampedDescent(kIterations, bundleCost(b, pts, m, t, P), 1e-9 * double(n), cancel, linearise, propose,
                         accept);
}

} // namespace orv::handcalib
