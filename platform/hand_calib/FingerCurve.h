// The curve one finger's distal joint traces as its middle joint flexes (see
// BoneFit.h), the losses and priors of its fits and a small linear solver,
// shared by the plain fit and the bundle. Pure C++, any thread.
#pragma once

#include "FitInputs.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orv::handcalib::curve {

constexpr double kMinFlex = -0.5;
constexpr double kMaxFlex = 2.6;
constexpr int kIterations = 60;

// Parameters: L0, L1, the coil mount's error along the distal bone, the
// finger base's shift in its own frame (X, Y, Z), the mount's error along the
// distal frame's Z and the distal joint's coupling to the middle one.
constexpr int kParams = 8;
constexpr int kCurveParams = 3;
constexpr int kMountZ = 6;
constexpr int kCoupling = 7;
constexpr double kMaxBaseShift = 0.015;
constexpr double kMinCoupling = 0.5, kMaxCoupling = 0.85;

inline double clampParam(int a, double v)
{
    if (a < 2)
        return std::max(1e-3, v);
    if (a == 2 || a == kMountZ)
        return std::clamp(v, -0.01, 0.01);
    if (a == kCoupling)
        return std::clamp(v, kMinCoupling, kMaxCoupling);
    return std::clamp(v, -kMaxBaseShift, kMaxBaseShift);
}

struct Model {
    double y, z;
    double dy, dz;                     // d/dm
    double ay[kParams], az[kParams];   // d/dparameter
};

// The curve alone, in the distal frame (the base shift's entries are 0).
inline Model predict(double m, const double P[kParams])
{
    const double c = P[kCoupling];
    const double a = (1 + c) * m, b = c * m;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    Model r;
    r.y = P[0] * ca + P[1] * cb + P[2];
    r.z = -(P[0] * sa + P[1] * sb) + P[kMountZ];
    r.dy = -P[0] * (1 + c) * sa - P[1] * c * sb;
    r.dz = -(P[0] * (1 + c) * ca + P[1] * c * cb);
    r.ay[0] = ca;
    r.ay[1] = cb;
    r.ay[2] = 1;
    r.az[0] = -sa;
    r.az[1] = -sb;
    r.az[2] = 0;
    for (int k = 3; k < kParams; ++k)
        r.ay[k] = r.az[k] = 0;
    r.az[kMountZ] = 1;
    r.ay[kCoupling] = -m * (P[0] * sa + P[1] * sb);
    r.az[kCoupling] = -m * (P[0] * ca + P[1] * cb);
    return r;
}

// The base shift with the sample's abduction taken off: along the finger (Y)
// and its derivatives by the shift's X and Y, and across it (X) likewise.
struct TurnedShift {
    double y, dyx, dyy;
    double x, dxx, dxy;
};

inline TurnedShift turnedShift(const FingerPoint& p, const double P[kParams])
{
    const double ca = std::cos(p.abduction), sa = std::sin(p.abduction);
    return {-sa * P[3] + ca * P[4], -sa, ca, ca * P[3] + sa * P[4], ca, sa};
}

// The point p.y, p.z of a sample: the curve plus the base shift turned into
// the distal frame by the sample's read angle.
inline Model predictPoint(const FingerPoint& p, double m, const double P[kParams])
{
    Model r = predict(m, P);
    const TurnedShift s = turnedShift(p, P);
    const double ct = std::cos(p.theta), st = std::sin(p.theta);
    r.y += ct * s.y + st * P[5];
    r.z += -st * s.y + ct * P[5];
    r.ay[3] = ct * s.dyx;
    r.ay[4] = ct * s.dyy;
    r.ay[5] = st;
    r.az[3] = -st * s.dyx;
    r.az[4] = -st * s.dyy;
    r.az[5] = ct;
    return r;
}

inline double residual2(const FingerPoint& p, double m, const double P[kParams])
{
    const Model r = predictPoint(p, m, P);
    return (p.y - r.y) * (p.y - r.y) + (p.z - r.z) * (p.z - r.z);
}

// The Huber loss of a squared residual r2 (quadratic up to k, linear beyond)
// and the weight it gives the sample in the normal equations.
inline double sampleCost(double r2, double k)
{
    if (k <= 0 || r2 <= k * k)
        return r2;
    return 2 * k * std::sqrt(r2) - k * k;
}

inline double sampleWeight(double r2, double k) { return k <= 0 || r2 <= k * k ? 1.0 : k / std::sqrt(r2); }

// The prior residuals (want 0, in units of their spread) and their derivatives.
constexpr int kMaxPriorTerms = 7;
inline int priorTerms(const FitPrior& prior, const double P[kParams], double e[kMaxPriorTerms],
                      double J[kMaxPriorTerms][kParams])
{
    for (int k = 0; k < kMaxPriorTerms; ++k)
        std::fill(J[k], J[k] + kParams, 0.0);
    int n = 0;
    if (prior.ratio > 0 && prior.ratioSd > 0) {
        const double w = 1.0 / prior.ratioSd;
        e[n] = w * (std::log(P[0] / P[1]) - std::log(prior.ratio));
        J[n][0] = w / P[0];
        J[n][1] = -w / P[1];
        ++n;
    }
    if (prior.mountSd > 0) {
        const double w = 1.0 / prior.mountSd;
        e[n] = w * P[2];
        J[n][2] = w;
        ++n;
    }
    // Without a spread the mount's Z and the coupling stay at the model's.
    {
        const double w = 1.0 / (prior.mountZSd > 0 ? prior.mountZSd : 1e-7);
        e[n] = w * P[kMountZ];
        J[n][kMountZ] = w;
        ++n;
    }
    {
        const double w = 1.0 / (prior.couplingSd > 0 ? prior.couplingSd : 1e-7);
        e[n] = w * (P[kCoupling] - prior.coupling);
        J[n][kCoupling] = w;
        ++n;
    }
    // Without a spread the base stays where the model has it.
    for (int a = 3; a < 6; ++a) {
        const double sd = a == 4 ? prior.baseAlongSd : prior.baseSd;
        const double w = 1.0 / (sd > 0 ? sd : 1e-7);
        e[n] = w * P[a];
        J[n][a] = w;
        ++n;
    }
    return n;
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

} // namespace orv::handcalib::curve
