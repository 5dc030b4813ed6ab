#include "BoneFit.h"

#include <algorithm>
#include <cmath>

namespace orv::handcalib {
namespace {

namespace hm = orv::handmodel;

constexpr double kMinFlex = -0.5;
constexpr double kMaxFlex = 2.6;
constexpr int kIterations = 60;

// Parameters: L0, L1, L2 (passed through), the coil mount's error along the
// distal bone and towards the palm.
constexpr int kParams = 5;

struct Model {
    double y, z;
    double dy, dz;                     // d/dm
    double ay[kParams], az[kParams];   // d/dparameter
};

Model predict(double m, const double L[kParams])
{
    const double a = 5.0 * m / 3.0, b = 2.0 * m / 3.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    Model r;
    r.y = L[0] * ca + L[1] * cb + L[3];
    r.z = -(L[0] * sa + L[1] * sb) + L[4];
    r.dy = -L[0] * (5.0 / 3.0) * sa - L[1] * (2.0 / 3.0) * sb;
    r.dz = -(L[0] * (5.0 / 3.0) * ca + L[1] * (2.0 / 3.0) * cb);
    r.ay[0] = ca;
    r.ay[1] = cb;
    r.ay[2] = 0;
    r.az[0] = -sa;
    r.az[1] = -sb;
    r.az[2] = 0;
    r.ay[3] = 1;
    r.az[3] = 0;
    r.ay[4] = 0;
    r.az[4] = 1;
    return r;
}

double residual2(const FingerPoint& p, double m, const double L[kParams])
{
    const Model r = predict(m, L);
    return (p.y - r.y) * (p.y - r.y) + (p.z - r.z) * (p.z - r.z);
}

double bestFlex(const FingerPoint& p, const double L[kParams])
{
    double best = 0, bestErr = 1e300;
    for (double m = kMinFlex; m <= kMaxFlex; m += 0.02) {
        const double e = residual2(p, m, L);
        if (e < bestErr) {
            bestErr = e;
            best = m;
        }
    }
    return best;
}

double cost(const std::vector<FingerPoint>& pts, const std::vector<double>& m, const double L[kParams],
            const double prior[3], double w)
{
    double c = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        c += residual2(pts[i], m[i], L);
    for (int k = 0; k < 2; ++k)
        c += w * w * (L[k] - prior[k]) * (L[k] - prior[k]);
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
            pt.offPlane = std::fabs(px - c[0]);
            out[f].push_back(pt);
        }
    }
}

FitResult fitFinger(const std::vector<FingerPoint>& pts, const double start[3], const double prior[3],
                    double priorWeight, const std::atomic<bool>& cancel)
{
    FitResult res;
    double L[kParams] = {start[0], start[1], start[2], 0, 0};
    const std::size_t n = pts.size();
    if (n < 3)
        return res;
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 63) == 0 && cancel.load(std::memory_order_relaxed)) {
            res.cancelled = true;
            return res;
        }
        m[i] = bestFlex(pts[i], L);
    }
    const double w = priorWeight;
    double lambda = 1e-3;
    double current = cost(pts, m, L, prior, w);
    std::vector<double> hmm(n), gm(n), hlm(n * kParams), mNew(n);
    for (int it = 0; it < kIterations; ++it) {
        if (cancel.load(std::memory_order_relaxed)) {
            res.cancelled = true;
            return res;
        }
        double hll[kParams][kParams] = {}, gl[kParams] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const Model r = predict(m[i], L);
            const double ry = pts[i].y - r.y, rz = pts[i].z - r.z;
            hmm[i] = r.dy * r.dy + r.dz * r.dz;
            gm[i] = r.dy * ry + r.dz * rz;
            for (int a = 0; a < kParams; ++a) {
                hlm[i * kParams + a] = a == 4 ? 0 : r.ay[a] * r.dy + r.az[a] * r.dz;
                gl[a] += r.ay[a] * ry + r.az[a] * rz;
                for (int b = 0; b < kParams; ++b)
                    hll[a][b] += r.ay[a] * r.ay[b] + r.az[a] * r.az[b];
            }
        }
        for (int a = 0; a < 2; ++a) {
            hll[a][a] += w * w;
            gl[a] += w * w * (prior[a] - L[a]);
        }
        // The distal length does not move the coil: it stays as it came in.
        hll[2][2] = 1;
        gl[2] = 0;
        // Nor does the mount move towards the palm (see the header).
        for (int a = 0; a < kParams; ++a)
            hll[4][a] = hll[a][4] = 0;
        hll[4][4] = 1;
        gl[4] = 0;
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
            double Ln[kParams];
            for (int a = 0; a < kParams; ++a)
                Ln[a] = a < 3 ? std::max(1e-3, L[a] + dl[a]) : std::clamp(L[a] + dl[a], -0.01, 0.01);
            for (std::size_t i = 0; i < n; ++i) {
                const double d = hmm[i] * (1 + lambda) + 1e-12;
                double dm = gm[i];
                for (int a = 0; a < kParams; ++a)
                    dm -= hlm[i * kParams + a] * dl[a];
                mNew[i] = std::clamp(m[i] + dm / d, kMinFlex, kMaxFlex);
            }
            const double next = cost(pts, mNew, Ln, prior, w);
            if (next < current) {
                improved = true;
                const double gain = current - next;
                current = next;
                std::copy(Ln, Ln + kParams, L);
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
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += residual2(pts[i], m[i], L);
    res.rmsMm = std::sqrt(sum / double(n)) * 1000.0;
    std::copy(L, L + 3, res.length);
    res.mount[0] = L[3];
    res.mount[1] = L[4];
    res.ok = std::isfinite(L[0] + L[1] + L[2] + L[3] + L[4]);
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
