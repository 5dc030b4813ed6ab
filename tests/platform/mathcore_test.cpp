// Drives the header-only maths directly: the heading-trim rule every layer
// shares, and the quaternion/matrix helpers against each other on tables of
// rotations that reach every branch.
#include "HeadingTrim.h"
#include "QuatMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orv;
using namespace orv::math;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares component by component, so q and -q count as different. Where the sign is free, the
// caller has to settle it first.
void expectQuatNear(const double* got, const QuatD& want, double tol = 1e-12)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

} // namespace

TEST(HeadingTrim, notFiniteBecomesZeroAndTheRestIsClampedToFifteenDegrees)
{
    // Infinities give 0 rather than the nearest limit, so an unusable trim is dropped instead of
    // being applied at full size. The limits themselves pass unchanged.
    const struct {
        double in, out;
    } cases[] = {{kNaN, 0}, {kInf, 0}, {-kInf, 0}, {20, 15}, {-20, -15}, {15, 15}, {-15, -15}, {7.25, 7.25}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(saneHeadingTrimDeg(c.in), c.out) << c.in;
}

TEST(QuatMath, normalizeGivesIdentityForDegenerateNormsAndScalesOthers)
{
    // 1e-13 is finite and not zero, yet too short to carry a direction and treated like zero. (1,
    // 1, 1, 1) has norm 2, which gives 0.5 for each component.
    const struct {
        QuatD in, out;
    } cases[] = {
        {{0, 0, 0, 0}, kQuatIdentity},
        {{kNaN, 0, 0, 0}, kQuatIdentity},
        {{kInf, 1, 0, 0}, kQuatIdentity},
        {{1e-13, 0, 0, 0}, kQuatIdentity},
        {{0, 0, 2, 0}, {0, 0, 1, 0}},
        {{1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases)
        expectQuatNear(quatNormalized(c.in).data(), c.out);
}

TEST(QuatMath, productAppliesTheRightFactorFirst)
{
    // The cosine and sine of 45 degrees are equal, so s fills both places of a 90 degree turn.
    // With the factors applied in the other order, y would end at -x instead of z.
    const double s = std::sqrt(0.5);
    const QuatD rz90{s, 0, 0, s};
    const QuatD rx90{s, s, 0, 0};
    const double y[3] = {0, 1, 0};
    double out[3];
    rotateVector(quatMul(rz90, rx90).data(), y, out);   // y ->(rx) z ->(rz) z
    EXPECT_NEAR(out[0], 0, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
    EXPECT_NEAR(out[2], 1, 1e-12);
    expectQuatNear(quatMul(rz90, quatConjugate(rz90)).data(), kQuatIdentity);
}

TEST(QuatMath, matrixRoundTripMatchesTheQuaternionOnEveryBranch)
{
    // w, x, y and z largest in turn: each branch of quatFromMatrix.
    const QuatD cases[] = {
        quatNormalized({0.9, 0.1, -0.2, 0.3}),
        quatNormalized({0.1, 0.9, 0.2, -0.3}),
        quatNormalized({-0.1, 0.2, 0.9, 0.3}),
        quatNormalized({0.1, -0.3, 0.2, 0.9}),
    };
    const double v[3] = {0.3, -1.2, 2.5};
    for (const QuatD& q : cases) {
        double m[3][3];
        matrixFromQuat(q.data(), m);
        double byMatrix[3], byQuat[3];
        // The matrix multiplies a column vector from the left. A transposed matrix would turn the
        // vector the opposite way and fail here.
        for (int r = 0; r < 3; ++r)
            byMatrix[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
        rotateVector(q.data(), v, byQuat);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(byMatrix[r], byQuat[r], 1e-12);

        QuatD back;
        quatFromMatrix(m, back.data());
        // A matrix cannot tell q from -q, so the result may come back negated. A negative dot
        // product shows that, and the flip makes the component check fair.
        const double sign = back[0] * q[0] + back[1] * q[1] + back[2] * q[2] + back[3] * q[3] < 0 ? -1 : 1;
        for (double& c : back)
            c *= sign;
        expectQuatNear(back.data(), q);
    }
}

TEST(QuatMath, bodyRateOfAStepAboutZIsThatRateAboutZ)
{
    const QuatD q0 = quatFromAxisAngle(1, 0, 0, 0.4);
    // Multiplying on the right turns about the body's own Z. Expressed in the fixed frame, the
    // same rate would be about (0, -0.779, 1.842), so a mix-up of frames is visible. The expected
    // value is 0.002 rad over 0.001 s, or 2 rad/s; using the sine in place of the angle would miss
    // it by 3.3e-7.
    const QuatD q1 = quatMul(q0, quatFromAxisAngle(0, 0, 1, 0.002));   // body frame turn
    double w[3];
    quatBodyRate(q0, q1, 0.001, w);
    EXPECT_NEAR(w[0], 0, 1e-9);
    EXPECT_NEAR(w[1], 0, 1e-9);
    EXPECT_NEAR(w[2], 2.0, 1e-9);
}

TEST(QuatMath, eulerDegreesInvertTheWholeDegreeBuildAndPinThePoles)
{
    struct Case { int roll, pitch, yaw; };
    // Pitch stops at 89 degrees because roll and yaw cannot be told apart at the pole. The values
    // -170 and 179 test angles close to the wrap at 180.
    const Case cases[] = {{0, 0, 0}, {30, -20, 75}, {-170, 45, -100}, {5, 89, 0}, {0, -60, 179}};
    for (const Case& c : cases) {
        const QuatD q = eulerDegToQuat(c.roll, c.pitch, c.yaw);
        double r, p, y;
        quatToEulerDeg(q[0], q[1], q[2], q[3], r, p, y);
        EXPECT_NEAR(r, c.roll, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(p, c.pitch, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(y, c.yaw, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
    }
    // Rounding past the pole still gives exactly +-90, never NaN.
    const double h = std::sqrt(0.5);
    double r, p, y;
    // Here 2 * w * y is 1.0001, outside the range of asin, so the pitch has to be pinned, and the
    // comparison is exact.
    quatToEulerDeg(h, 0, h * 1.0001, 0, r, p, y);
    EXPECT_EQ(p, 90.0);
    quatToEulerDeg(h, 0, -h * 1.0001, 0, r, p, y);
    EXPECT_EQ(p, -90.0);
    EXPECT_DOUBLE_EQ(kDegToRad * kRadToDeg, 1.0);
    EXPECT_FLOAT_EQ(kDegToRadF, 0.017453292f);
}
