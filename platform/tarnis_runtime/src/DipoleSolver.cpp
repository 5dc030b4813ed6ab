#include "DipoleSolver.h"

#include "QuatMath.h"

#include <algorithm>
#include <cmath>

namespace orvelle_magsensor::detail {
namespace {

using orv::wire::Mat3;

void copy(const Mat3 a, Mat3 out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][j];
}

// Eigen decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations;
// columns of v are the eigenvectors.
void symmetricEigen(const Mat3 a, double values[3], Mat3 v)
{
    double m[3][3];
    copy(a, m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 12; ++sweep) {
        const double off = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
        const double scale = m[0][0] * m[0][0] + m[1][1] * m[1][1] + m[2][2] * m[2][2];
        if (off <= 1e-24 * scale || off == 0)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (m[p][q] == 0)
                    continue;
                const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - s * mqk;
                    m[q][k] = s * mpk + c * mqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    for (int i = 0; i < 3; ++i)
        values[i] = m[i][i];
}

// Nearest rotation by Newton's polar iteration; false when the matrix is
// singular or a reflection.
bool orthonormalize(Mat3 r)
{
    for (int it = 0; it < 8; ++it) {
        double inv[3][3];
        if (!orv::wire::matInverse(r, inv))
            return false;
        double change = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double n = 0.5 * (r[i][j] + inv[j][i]);
                change += std::abs(n - r[i][j]);
                r[i][j] = n;
            }
        if (change < 1e-13)
            break;
    }
    return orv::wire::matDet(r) > 0.5;
}

// Body-frame turn exp([w]) as a matrix.
void expRotation(const double w[3], Mat3 out)
{
    const double a = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double s = a > 1e-12 ? std::sin(a) / a : 1.0;
    const double c = a > 1e-12 ? (1 - std::cos(a)) / (a * a) : 0.5;
    const double k[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0;
            for (int l = 0; l < 3; ++l)
                kk += k[i][l] * k[l][j];
            out[i][j] = (i == j ? 1.0 : 0.0) + s * k[i][j] + c * kk;
        }
}

// Model minus measurement, 9 values, for position p and rotation r.
void residual(const Mat3 m, const double p[3], const Mat3 r, double out[9])
{
    double c[3][3];
    orv::wire::idealCoupling(p, r, c);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = c[i][j] - m[i][j];
}

// d C / d p_k of C = R^T D(p), D = k (3 p p^T / r^2 - I) / r^3, into the
// first three columns of jac (rows 3 i + j).
void positionJacobian(const double p[3], const Mat3 r, double jac[9][6])
{
    const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    const double inv2 = 1 / r2;
    const double k5 = orv::wire::kFieldConstantMm3 * inv2 * inv2 / std::sqrt(r2);   // k / r^5
    for (int k = 0; k < 3; ++k) {
        // dD_lj / dp_k = k/r^5 (3 (d_lk p_j + p_l d_jk + d_lj p_k) - 15 p_l p_j p_k / r^2)
        double dd[3][3];
        for (int l = 0; l < 3; ++l)
            for (int j = 0; j < 3; ++j)
                dd[l][j] = k5 * (3 * ((l == k ? p[j] : 0.0) + (j == k ? p[l] : 0.0) + (l == j ? p[k] : 0.0))
                                 - 15 * p[l] * p[j] * p[k] * inv2);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                jac[3 * i + j][k] = r[0][i] * dd[0][j] + r[1][i] * dd[1][j] + r[2][i] * dd[2][j];
    }
}

// Solves the 6x6 system a x = b by Gaussian elimination with pivoting.
bool solve6(double a[6][6], double b[6], double x[6])
{
    for (int col = 0; col < 6; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (!(std::abs(a[pivot][col]) > 1e-300))
            return false;
        if (pivot != col) {
            for (int k = 0; k < 6; ++k)
                std::swap(a[col][k], a[pivot][k]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < 6; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < 6; ++k)
                a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    for (int r = 5; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < 6; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

// x, y, z, w with w >= 0, as the runtime's records hold it.
void quaternionOf(const Mat3 m, double q[4])
{
    double wxyz[4];
    orv::math::quatFromMatrix(m, wxyz);
    orv::math::quatNormalize(wxyz);
    const double sign = wxyz[0] < 0 ? -1.0 : 1.0;
    q[0] = sign * wxyz[1], q[1] = sign * wxyz[2], q[2] = sign * wxyz[3], q[3] = sign * wxyz[0];
}

// R^T up: the source's up direction in the node frame.
void upInNode(const Mat3 r, const double up[3], double out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = r[0][k] * up[0] + r[1][k] * up[1] + r[2][k] * up[2];
}

} // namespace

DipoleFit DipoleSolver::solve(const Mat3 m, const double hemisphere[3], const GravityPrior* gravity)
{
    DipoleFit fit;
    double norm2 = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            norm2 += m[i][j] * m[i][j];
    if (!std::isfinite(norm2) || norm2 <= 1e-18)
        return fit;

    // C^T C = D^2: its eigenvalues are 4c^2, c^2, c^2 with c = k / r^3 and the
    // largest one's eigenvector points along the position.
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = m[0][i] * m[0][j] + m[1][i] * m[1][j] + m[2][i] * m[2][j];
    double values[3], vectors[3][3];
    symmetricEigen(a, values, vectors);
    const int top = static_cast<int>(std::max_element(values, values + 3) - values);
    double u[3] = {vectors[0][top], vectors[1][top], vectors[2][top]};
    if (u[0] * hemisphere[0] + u[1] * hemisphere[1] + u[2] * hemisphere[2] < 0)
        for (double& x : u)
            x = -x;
    const double c = std::sqrt(norm2 / 6);
    const double r = std::cbrt(orv::wire::kFieldConstantMm3 / c);
    double p[3] = {r * u[0], r * u[1], r * u[2]};
    std::copy(p, p + 3, fit.closedFormMm);

    // R = D^-1 C^T, D^-1 = (u u^T / 2 - (I - u u^T)) / c.
    double rot[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                const double dinv = (1.5 * u[i] * u[k] - (i == k ? 1.0 : 0.0)) / c;
                s += dinv * m[j][k];
            }
            rot[i][j] = s;
        }
    if (!orthonormalize(rot))
        return fit;

    // Gauss-Newton over position (mm) and a body turn (rad), both parts of
    // the Jacobian in closed form.
    double res[9];
    residual(m, p, rot, res);
    bool settled = false;
    int it = 0;
    for (; it < kMaxIterations && !settled; ++it) {
        double jac[9][6];
        positionJacobian(p, rot, jac);
        // The turn in closed form: C(w) = exp(-[w]x) C, so dC/dw_k = -[e_k]x C.
        double model[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                model[i][j] = res[3 * i + j] + m[i][j];
        for (int j = 0; j < 3; ++j) {
            jac[0 + j][3] = 0, jac[3 + j][3] = model[2][j], jac[6 + j][3] = -model[1][j];
            jac[0 + j][4] = -model[2][j], jac[3 + j][4] = 0, jac[6 + j][4] = model[0][j];
            jac[0 + j][5] = model[1][j], jac[3 + j][5] = -model[0][j], jac[6 + j][5] = 0;
        }
        double n[6][6] = {}, g[6] = {};
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 9; ++i) {
                g[k] -= jac[i][k] * res[i];
                for (int l = 0; l < 6; ++l)
                    n[k][l] += jac[i][k] * jac[i][l];
            }
        if (gravity) {
            // Rows w (R^T up_s - up_n); a body turn moves R^T up_s by [v]x w.
            double v[3], gres[3];
            upInNode(rot, gravity->upInSource, v);
            const double w = gravity->weight * std::sqrt(norm2);
            for (int k = 0; k < 3; ++k)
                gres[k] = w * (v[k] - gravity->upInNode[k]);
            const double cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i) {
                    g[3 + k] -= w * cross[i][k] * gres[i];
                    for (int l = 0; l < 3; ++l)
                        n[3 + k][3 + l] += w * w * cross[i][k] * cross[i][l];
                }
        }
        for (int k = 0; k < 6; ++k)
            n[k][k] *= 1 + 1e-9;
        double step[6];
        if (!solve6(n, g, step))
            break;
        for (int k = 0; k < 3; ++k)
            p[k] += step[k];
        double e[3][3];
        expRotation(step + 3, e);
        orv::wire::matMul(rot, e, rot);
        residual(m, p, rot, res);
        const double moved = std::abs(step[0]) + std::abs(step[1]) + std::abs(step[2]);
        const double turned = std::abs(step[3]) + std::abs(step[4]) + std::abs(step[5]);
        settled = moved < 1e-2 && turned < 1e-4;   // 10 um and 0.006 deg: far below any noise
    }
    fit.iterations = it;

    double left = 0;
    for (double v : res)
        left += v * v;
    const double distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // A relative field error e moves the distance by about r e / 3.
    const double relative = std::sqrt(left / norm2);
    fit.residualMm = relative * distance / 3;
    const double det = orv::wire::matDet(m);
    fit.magnitudeMismatch = det / (2 * (norm2 / 6) * c) - 1;   // c^3 = (|C|^2 / 6)^(3/2)
    std::copy(p, p + 3, fit.positionMm);
    copy(rot, fit.rotation);
    quaternionOf(rot, fit.quaternion);
    bool finite = std::isfinite(fit.residualMm);
    for (double v : p)
        finite = finite && std::isfinite(v);
    fit.converged = settled && finite && relative < kFailRelativeResidual;
    return fit;
}

} // namespace orvelle_magsensor::detail
