// The magnetic tracker's measurement model: the transmitter's three coils drive
// a dipole field, each of the receiver's three coils picks it up. One 3x3
// coupling matrix per node (row i: RX coil i, column j: TX coil j), in the
// glove's hardware axes of the source frame. The simulated glove measures with
// it; the sensor runtime inverts it. Pure functions, any thread.
//
//   ideal coupling     C = R^T D(p)          (R: node frame -> source frame)
//   dipole tensor      D(p) = k / r^3 (3 u u^T - I),  u = p / r, r in mm
//   measured coupling  S = gain * Grx C Ttx + b 1^T
// Grx rows: each RX coil's sensing axis times its gain (misalignment included);
// Ttx columns: each TX coil's moment; b: the offset of each RX coil's readings.
// D does not change when p turns into -p: positions come in mirrored pairs, one
// per hemisphere of the source.
#pragma once

#include "ParamBlob.h"

namespace orv::wire {

// Coupling 1 for a unit coil pair 100 mm apart side by side (before the 1/r^3).
inline constexpr double kFieldConstantMm3 = 1.0e6;

using Mat3 = double[3][3];

void dipoleTensor(const double pMm[3], Mat3 out);
// Rotation given row-major, node frame -> source frame.
void idealCoupling(const double pMm[3], const Mat3 rotation, Mat3 out);

// The glove's calibration applied to an ideal coupling, and taken off again.
// removeCalibration is false when a calibration matrix is singular.
void applyCalibration(const TxParams& tx, const RxParams& rx, const Mat3 ideal, Mat3 out);
bool removeCalibration(const TxParams& tx, const RxParams& rx, const Mat3 measured, Mat3 out);
// The same in two halves, for many measurements under one calibration: the
// inverses once (false when singular), then each measurement.
struct CalibrationInverse {
    double tx[3][3] = {};
    double rx[3][3] = {};
    double offset[3] = {};
};
bool invertCalibration(const TxParams& tx, const RxParams& rx, CalibrationInverse* out);
void removeCalibration(const CalibrationInverse& inverse, const Mat3 measured, Mat3 out);

// 3x3 helpers shared by both sides.
void matMul(const Mat3 a, const Mat3 b, Mat3 out);
bool matInverse(const Mat3 m, Mat3 out);
double matDet(const Mat3 m);

} // namespace orv::wire
