// The runtime's dipole fit against the measurement model the simulated glove
// uses: positions across the working volume and orientations without noise,
// the choice between the two mirrored positions, and fields no dipole makes;
// with the IMU's gravity, a clean field's pose unchanged and a metal object's
// field fitted closer, with its disturbance left in the residual.
#include "DipoleModel.h"
#include "DipoleSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using orvelle_magsensor::detail::DipoleFit;
using orvelle_magsensor::detail::DipoleSolver;

namespace {

// Row-major rotation about a unit axis.
void axisAngle(const double axis[3], double angle, double r[3][3])
{
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    const double m[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i][j];
}

double rotationErrorDeg(const double a[3][3], const double b[3][3])
{
    // angle of a^T b
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            trace += a[k][i] * b[k][i];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / std::numbers::pi;
}

} // namespace

TEST(TarnisDipole, noiseFree_positionsAcrossTheVolumeAndOrientations_within0p1mm)
{
    // From a thumb close by to a coil at arm's length, in every octant.
    const double positions[][3] = {
        {-35, 0, 0},  {0, 40, -10},  {-143, -7, -21}, {90, 0, -6},   {-30, -20, -87},
        {120, 120, 120}, {-200, 150, -90}, {0, 0, 250}, {180, -220, 40}, {-60, -60, 60},
    };
    const double axes[][3] = {{1, 0, 0}, {0, 0.6, 0.8}, {0.48, -0.6, 0.64}, {0, 0, 1}};
    const double angles[] = {0.0, 0.7, -2.4, 3.1};
    for (const auto& p : positions) {
        for (int a = 0; a < 4; ++a) {
            SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2] << " rotation " << a);
            double r[3][3], c[3][3];
            axisAngle(axes[a], angles[a], r);
            orv::wire::idealCoupling(p, r, c);
            const DipoleFit fit = DipoleSolver::solve(c, p);
            ASSERT_TRUE(fit.converged);
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d += std::pow(fit.positionMm[k] - p[k], 2);
            EXPECT_LT(std::sqrt(d), 0.1);
            EXPECT_LT(rotationErrorDeg(fit.rotation, r), 0.01);
            EXPECT_LT(fit.residualMm, 0.01);
            EXPECT_LT(std::abs(fit.magnitudeMismatch), 1e-6);
        }
    }
}

TEST(TarnisDipole, mirroredPositions_theHemisphereHintChooses)
{
    const double p[3] = {-120, 30, -40};
    const double r[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    double c[3][3];
    orv::wire::idealCoupling(p, r, c);
    struct Case {
        const char* name;
        double hint[3];
        double sign;
    };
    const Case cases[] = {
        {"hint on the node's side", {-1, 0, 0}, 1},
        {"hint roughly there", {-0.2, 0.9, -0.4}, 1},
        {"hint on the other side", {1, 0, 0}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const DipoleFit fit = DipoleSolver::solve(c, k.hint);
        ASSERT_TRUE(fit.converged);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(k.sign * p[i], fit.positionMm[i], 0.1);
        // The field cannot tell the two apart: the rotation is the same.
        EXPECT_LT(rotationErrorDeg(fit.rotation, r), 0.01);
    }
}

TEST(TarnisDipole, fieldsNoDipoleMakes_notConverged)
{
    const double hint[3] = {-1, 0, 0};
    struct Case {
        const char* name;
        double c[3][3];
    };
    const Case cases[] = {
        {"no signal", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"one coil pair only", {{0.5, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"a reflection", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
        {"scrambled", {{0.3, -0.9, 0.2}, {0.8, 0.1, -0.7}, {-0.4, 0.6, 0.9}}},
        {"not finite", {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(DipoleSolver::solve(k.c, hint).converged);
    }
}

TEST(TarnisDipole, distortedField_residualGrowsWithTheDistortion)
{
    const double p[3] = {-140, -10, -20};
    const double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double previous = -1;
    for (double share : {0.0, 0.01, 0.03, 0.1}) {
        SCOPED_TRACE(share);
        double c[3][3];
        orv::wire::idealCoupling(p, r, c);
        // A distortion that is not a dipole at any pose: one RX coil reads more.
        for (int j = 0; j < 3; ++j)
            c[1][j] += share * std::abs(c[0][0]);
        const DipoleFit fit = DipoleSolver::solve(c, p);
        ASSERT_TRUE(fit.converged);
        EXPECT_GT(fit.residualMm, previous);
        previous = fit.residualMm;
    }
    EXPECT_GT(previous, 3.0) << "a tenth of the field off is far beyond noise";
}

namespace {

// The coupling a coil at p (identity rotation) reads with a small steel part
// at `metal` magnetised by the source: the part's own dipole field adds on.
void couplingNearMetal(const double p[3], const double metal[3], double volumeMm3, double out[3][3])
{
    const double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    orv::wire::idealCoupling(p, r, out);
    double atMetal[3][3], fromMetal[3][3], field[3][3];
    const double rel[3] = {p[0] - metal[0], p[1] - metal[1], p[2] - metal[2]};
    orv::wire::dipoleTensor(metal, atMetal);
    orv::wire::dipoleTensor(rel, fromMetal);
    orv::wire::matMul(fromMetal, atMetal, field);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] += volumeMm3 / orv::wire::kFieldConstantMm3 * field[i][j];
}

double distanceMm(const double a[3], const double b[3])
{
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

// Angle between the fitted and the true up direction in the node frame.
double tiltErrorDeg(const DipoleFit& fit)
{
    // True rotation is the identity: up in the node frame is z.
    return std::acos(std::clamp(fit.rotation[2][2], -1.0, 1.0)) * 180 / std::numbers::pi;
}

} // namespace

TEST(TarnisDipole, gravityPrior_cleanField_sameExactPose)
{
    const double positions[][3] = {{-140, -10, -20}, {-35, 0, 0}, {120, 120, 120}};
    for (const auto& p : positions) {
        double c[3][3];
        const double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        orv::wire::idealCoupling(p, r, c);
        const orvelle_magsensor::detail::GravityPrior gravity;   // up is z on both sides
        const DipoleFit fit = DipoleSolver::solve(c, p, &gravity);
        ASSERT_TRUE(fit.converged);
        EXPECT_LT(distanceMm(fit.positionMm, p), 0.1);
        EXPECT_LT(tiltErrorDeg(fit), 0.01);
        EXPECT_LT(fit.residualMm, 0.01);
    }
}

TEST(TarnisDipole, metalNearby_withGravityTheTiltHoldsThePositionIsCloserAndTheResidualShowsIt)
{
    const double p[3] = {-140, -10, -20};
    const orvelle_magsensor::detail::GravityPrior gravity;
    for (double gap : {80.0, 60.0, 50.0}) {
        SCOPED_TRACE(gap);
        const double metal[3] = {p[0] + 10, p[1], p[2] - gap};
        double c[3][3];
        couplingNearMetal(p, metal, 8.0e3, c);
        const DipoleFit field = DipoleSolver::solve(c, p);
        const DipoleFit withGravity = DipoleSolver::solve(c, p, &gravity);
        ASSERT_TRUE(field.converged);
        ASSERT_TRUE(withGravity.converged);
        // The field alone trades tilt against position and hides the
        // disturbance; gravity keeps the tilt, so the misfit stays visible.
        EXPECT_LT(tiltErrorDeg(withGravity), 0.2 * tiltErrorDeg(field));
        EXPECT_LT(distanceMm(withGravity.positionMm, p), 0.25 * distanceMm(field.positionMm, p));
        EXPECT_GT(withGravity.residualMm, field.residualMm);
    }
}
