// Solves one node's pose from its calibrated coupling matrix with the dipole
// model (DipoleModel.h): a closed-form start from the field's eigenstructure,
// then a few Gauss-Newton steps over position and rotation. Pure; any thread.
#pragma once

#include "DipoleModel.h"

namespace orvelle_magsensor::detail {

struct DipoleFit {
    bool converged = false;
    double positionMm[3] = {};
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; // node frame -> source frame
    double quaternion[4] = {0, 0, 0, 1};                       // x, y, z, w
    double closedFormMm[3] = {};   // the start before refinement
    // What is left of the measurement after the fit, as the position error
    // (mm) it amounts to at the node's distance.
    double residualMm = 0;
    // The dipole's magnitude ratio det(C) / (|C|^2 / 6)^(3/2) over its ideal 2,
    // minus 1: a field that is not one dipole's moves it off 0.
    double magnitudeMismatch = 0;
    int iterations = 0;
};

// The node's attitude as its IMU sees it: which way is up in the node frame
// (the accelerometer) and in the source frame (the source's attitude). The
// fit then turns the node only as far as gravity allows.
struct GravityPrior {
    double upInSource[3] = {0, 0, 1};   // unit
    double upInNode[3] = {0, 0, 1};     // unit
    // How much a degree of tilt off gravity costs against a degree of turn
    // the field asks for.
    double weight = 1.0;
};

class DipoleSolver {
public:
    // A fit that leaves more than this share of the field unexplained is no
    // pose at all.
    static constexpr double kFailRelativeResidual = 0.12;
    static constexpr int kMaxIterations = 6;

    // `hemisphere`: a direction the node is on (the two mirrored positions the
    // field allows are told apart by it). With `gravity` the fit also keeps the
    // node's tilt on the IMU's; residualMm stays the field's part alone.
    static DipoleFit solve(const orv::wire::Mat3 coupling, const double hemisphere[3],
                           const GravityPrior* gravity = nullptr);
};

} // namespace orvelle_magsensor::detail
