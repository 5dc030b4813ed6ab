/*
 * Converts 21 joint poses and a forearm pose into 22 records of position and quaternion relative
 * to the forearm. Each pose is first brought into the solver's axes, then the inverse forearm pose
 * is applied to it. Hand 1 also gets a half turn about Z, and a fixed table sets the output order.
 */
#include "BodyHandInput.h"

#include "OutputFrame.h"

namespace orv {

namespace {

// Maps (x, y, z) to (-x, z, y), so (1, 2, 3) becomes (-1, 3, 2). It must match the position
// shuffle in toSolverAxes. Its determinant is +1, so it is a true rotation that a quaternion can
// follow.
constexpr float kAxisChange[3][3] = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
constexpr float kHalfTurnZ[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
// Output record i takes built record kOrder[i].
constexpr int kOrder[22] = {2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20, 0, 1, 5, 9, 13, 17, 21};

struct Pose {
    float p[3];
    float q[4];
};

Pose toSolverAxes(const float in[7])
{
    Pose out{{-in[0], in[2], in[1]}, {in[3], in[4], in[5], in[6]}};
    math::rotateQuatBasis(out.q[0], out.q[1], out.q[2], out.q[3], kAxisChange);
    math::quatNormalizeF(out.q[0], out.q[1], out.q[2], out.q[3]);
    return out;
}

} // namespace

void buildBodyHandInput(int hand, const float joints[21][7], const float forearm[7], float out[22][7])
{
    const Pose f = toSolverAxes(forearm);
    // Quaternions are stored with w first. For a unit quaternion the conjugate is the inverse
    // rotation.
    float inverse[4] = {f.q[0], -f.q[1], -f.q[2], -f.q[3]};
    math::quatNormalizeF(inverse[0], inverse[1], inverse[2], inverse[3]);
    const Vec3F fRel = math::quatRotateVecF(inverse, f.p);

    Pose built[22];
    // Record 0 is the forearm itself, the origin of the new frame, so joint k - 1 becomes record
    // k.
    built[0] = Pose{{0, 0, 0}, {1, 0, 0, 0}};
    for (int k = 1; k < 22; ++k) {
        const Pose j = toSolverAxes(joints[k - 1]);
        const Vec3F jRel = math::quatRotateVecF(inverse, j.p);
        Pose& b = built[k];
        for (int a = 0; a < 3; ++a)
            b.p[a] = jRel[a] - fRel[a];
        const QuatF q = math::quatMulF(inverse, j.q);
        for (int a = 0; a < 4; ++a)
            b.q[a] = q[a];
        math::quatNormalizeF(b.q[0], b.q[1], b.q[2], b.q[3]);
    }
    if (hand == 1) {
        for (Pose& b : built) {
            // Negating x and y is the same half turn that kHalfTurnZ applies to the rotation;
            // change both together.
            b.p[0] = -b.p[0];
            b.p[1] = -b.p[1];
            math::rotateQuatBasis(b.q[0], b.q[1], b.q[2], b.q[3], kHalfTurnZ);
            math::quatNormalizeF(b.q[0], b.q[1], b.q[2], b.q[3]);
        }
    }
    // By the table, output 0 takes record 2, which is joints[1], and the forearm record lands in
    // output 15.
    for (int i = 0; i < 22; ++i) {
        const Pose& b = built[kOrder[i]];
        for (int a = 0; a < 3; ++a)
            out[i][a] = b.p[a];
        for (int a = 0; a < 4; ++a)
            out[i][3 + a] = b.q[a];
    }
}

} // namespace orv
