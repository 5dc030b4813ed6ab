/*
 * Models the coupling between a transmitter and a receiver as 3x3 matrices, and applies or undoes
 * their calibration. The forward path is dipoleTensor(), idealCoupling(), then applyCalibration().
 * For the way back, invertCalibration() yields a result that removeCalibration() can reuse for
 * many measurements. Rows of a coupling belong to the receiver axes, columns to the transmitter
 * axes.
 */
#include "DipoleModel.h"

#include <cmath>

namespace orv::wire {

void matMul(const Mat3 a, const Mat3 b, Mat3 out)
{
    // The product is built in t first because callers pass one matrix as both input and output, as
    // applyCalibration() does with matMul(out, t, out).
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = t[i][j];
}

double matDet(const Mat3 m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool matInverse(const Mat3 m, Mat3 out)
{
    const double det = matDet(m);
    // Written as a negated comparison so that a NaN determinant is refused too; out is left
    // untouched then.
    if (!(std::abs(det) > 1e-12))
        return false;
    const double inv[3][3] = {
        {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
         (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
        {(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
         (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
        {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
         (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = inv[i][j];
    return true;
}

void dipoleTensor(const double pMm[3], Mat3 out)
{
    const double r2 = pMm[0] * pMm[0] + pMm[1] * pMm[1] + pMm[2] * pMm[2];
    const double r = std::sqrt(r2);
    // Distances of 1e-9 mm or less, and NaN, give a zero tensor instead of a division by almost
    // zero.
    if (!(r > 1e-9)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[i][j] = 0;
        return;
    }
    const double c = kFieldConstantMm3 / (r2 * r);
    // At p = (r, 0, 0) this gives c times diag(2, -1, -1): twice the strength along the axis,
    // reversed across it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = c * (3 * pMm[i] * pMm[j] / r2 - (i == j ? 1.0 : 0.0));
}

// Computes transpose(rotation) * D, so each output row is the field projected on one column of
// rotation.
void idealCoupling(const double pMm[3], const Mat3 rotation, Mat3 out)
{
    double d[3][3];
    dipoleTensor(pMm, d);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = rotation[0][i] * d[0][j] + rotation[1][i] * d[1][j] + rotation[2][i] * d[2][j];
}

namespace {

void txMatrix(const TxParams& tx, Mat3 out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = tx.fieldGain * tx.coil[3 * i + j];
}

void rxMatrix(const RxParams& rx, Mat3 out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = rx.m[3 * i + j];
}

} // namespace

// The result is G * ideal * T, plus b[i] on all three entries of row i.
void applyCalibration(const TxParams& tx, const RxParams& rx, const Mat3 ideal, Mat3 out)
{
    double t[3][3], g[3][3];
    txMatrix(tx, t);
    rxMatrix(rx, g);
    matMul(g, ideal, out);
    matMul(out, t, out);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] += rx.b[i];
}

// On false, out->tx may already hold an inverse while out->rx does not, so out must not be used.
bool invertCalibration(const TxParams& tx, const RxParams& rx, CalibrationInverse* out)
{
    double t[3][3], g[3][3];
    txMatrix(tx, t);
    rxMatrix(rx, g);
    if (!matInverse(t, out->tx) || !matInverse(g, out->rx))
        return false;
    for (int i = 0; i < 3; ++i)
        out->offset[i] = rx.b[i];
    return true;
}

// Undoes applyCalibration() in reverse order: the offset comes off before the inverses, because it
// was added after both products.
void removeCalibration(const CalibrationInverse& inverse, const Mat3 measured, Mat3 out)
{
    double s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = measured[i][j] - inverse.offset[i];
    matMul(inverse.rx, s, out);
    matMul(out, inverse.tx, out);
}

bool removeCalibration(const TxParams& tx, const RxParams& rx, const Mat3 measured, Mat3 out)
{
    CalibrationInverse inverse;
    if (!invertCalibration(tx, rx, &inverse))
        return false;
    removeCalibration(inverse, measured, out);
    return true;
}

} // namespace orv::wire
