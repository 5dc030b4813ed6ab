// Drives the hand model directly: forward kinematics against hand-worked poses,
// the mirror, the axis map and the default calibration texts. The texts are also
// read with the program's own regular expressions (re-typed here with std::regex)
// so that the readers and editors of the calibration store accept them.
#include "HandModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

using namespace orv::handmodel;

namespace {

constexpr double kPi = 3.14159265358979323846;

// EXPECT_NEAR does not stop the test, so a mismatch reports its wrong components together. A
// tolerance of 0 is allowed and then demands equal values, which some callers use for numbers that
// must pass through untouched.
void expectVec(const double* a, const double* b, double tol, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// Same rotation, either sign of the quaternion.
void expectSameRotation(const double* a, const double* b, double tol)
{
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, and q and -q give +1 and -1 for the same rotation. Both inputs must be
    // normalised. A tolerance of 1e-12 still lets through about 2.8e-6 rad, because the cosine is
    // flat near zero.
    double dot = 0;
    for (int i = 0; i < 4; ++i)
        dot += a[i] * b[i];
    EXPECT_NEAR(std::abs(dot), 1.0, tol);
}

// Takes a vector given in the finger's base frame to the frame that base.p is expressed in, which
// is also the frame of the joint positions from forwardFinger. The rotation comes first and the
// base position is added after it; the other order would rotate the base position too.
void baseAxisScaled(const FingerGeometry& f, double x, double y, double z, double out[3])
{
    const double v[3] = {x, y, z};
    double d[3];
    rotateVector(f.base.q, v, d);
    for (int i = 0; i < 3; ++i)
        out[i] = f.base.p[i] + d[i];
}

} // namespace

TEST(HandModelForward, anglesGiveHandWorkedTipPositions)
{
    const HandGeometry g = defaultGeometry();
    struct Case {
        const char* name;
        FingerAngles angles;
        // tip expected in the base frame, as a multiple of the summed length, or
        // computed by the lambda below
        int kind;
    };
    // The third angle, the middle flexion, is zero in each case. The distal joint follows it, so
    // the finger stays straight and the tip lies at the full summed length. Flexing the base by 90
    // degrees takes +Y to +Z. Abducting by 20 degrees turns +Y towards -X, so the tip lands at
    // (-0.342, 0.940, 0) times the sum.
    const Case cases[] = {
        {"straight", {0, 0, 0}, 0},
        {"base flexed 90 deg", {0, kPi / 2, 0}, 1},
        {"abducted 20 deg", {20 * kPi / 180, 0, 0}, 2},
    };
    for (int f = 0; f < kFingers; ++f) {
        const FingerGeometry& fg = g.finger[f];
        const double sum = fg.length[0] + fg.length[1] + fg.length[2];
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " finger " + std::to_string(f));
            const FingerChain chain = forwardFinger(fg, c.angles);
            double expected[3];
            if (c.kind == 0)
                baseAxisScaled(fg, 0, sum, 0, expected);
            else if (c.kind == 1)
                baseAxisScaled(fg, 0, 0, sum, expected); // curls towards the palm (+Z)
            else
                baseAxisScaled(fg, -std::sin(c.angles.abduction) * sum, std::cos(c.angles.abduction) * sum, 0,
                               expected);
            // Joint 3 is the fingertip and joint 0 the finger base. The base must not move with
            // the angles, so it gets the tighter tolerance.
            expectVec(chain.joint[3].p, expected, 1e-9, "tip");
            expectVec(chain.joint[0].p, fg.base.p, 1e-12, "base");
        }
    }
}

TEST(HandModelForward, jointFramesPointAlongTheirBoneAndDistalFollowsMiddle)
{
    const HandGeometry g = defaultGeometry();
    // Abduction, base flexion and middle flexion in radians, all non-zero so that the three
    // rotations are exercised together. A middle flexion near zero would also spoil the angle
    // check below: acos turns a rounding error of 1e-16 near a cosine of 1 into about 1e-8 rad,
    // more than the 1e-9 allowed.
    const FingerAngles a{0.1, 0.5, 1.2};
    for (int f = 0; f < kFingers; ++f) {
        const FingerChain c = forwardFinger(g.finger[f], a);
        // Frame j carries bone j along its own +Y, so rotating (0, length, 0) by that frame and
        // adding its origin must land on joint j + 1. The last pass reaches the tip.
        for (int j = 0; j < 3; ++j) {
            const double y[3] = {0, g.finger[f].length[j], 0};
            double d[3];
            rotateVector(c.joint[j].q, y, d);
            double expected[3];
            for (int i = 0; i < 3; ++i)
                expected[i] = c.joint[j].p[i] + d[i];
            expectVec(c.joint[j + 1].p, expected, 1e-12, "next joint along +Y");
        }
        // Angle between middle and distal bones is the coupled distal flexion.
        double m[3], dd[3];
        for (int i = 0; i < 3; ++i) {
            // Bone directions are taken from joint positions rather than from the frames'
            // quaternions, which makes the bend an independent check of the coupling.
            m[i] = c.joint[2].p[i] - c.joint[1].p[i];
            dd[i] = c.joint[3].p[i] - c.joint[2].p[i];
        }
        // The bones differ in length, so the dot product is divided by both lengths before it is a
        // cosine.
        const double cosA = (m[0] * dd[0] + m[1] * dd[1] + m[2] * dd[2])
            / (std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) * std::sqrt(dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2]));
        // The default geometry gives each finger the shared coupling, so a middle flexion of 1.2
        // rad must bend the distal joint by kDistalCoupling times that. acos returns only 0 to pi,
        // so the sign of the bend is not seen here.
        EXPECT_NEAR(std::acos(cosA), kDistalCoupling * 1.2, 1e-9);
        // The coil sits at its offset in the distal frame, on the back of the finger.
        double off[3];
        rotateVector(c.joint[2].q, g.finger[f].coilOffset, off);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.coil.p[i], c.joint[2].p[i] + off[i], 1e-12);
        // Fingers curl towards +Z, so a negative Z offset puts the coil on the side away from the
        // palm.
        EXPECT_LT(g.finger[f].coilOffset[2], 0);
    }
}

TEST(HandModelGeometry, defaultHandIsAnAdultRightHand)
{
    // Lengths and positions are in metres, with +Y running from the wrist to the fingers. Finger
    // indexes go from 0 for the thumb to 4 for the pinky.
    const HandGeometry g = defaultGeometry();
    const FingerChain middle = forwardFinger(g.finger[2], {});
    EXPECT_GT(middle.joint[3].p[1], 0.17); // wrist to middle fingertip about 19 cm
    EXPECT_LT(middle.joint[3].p[1], 0.21);
    EXPECT_GT(g.finger[0].base.p[0], 0);   // thumb on +X
    EXPECT_LT(g.finger[4].base.p[0], 0);
    EXPECT_LT(g.sourceInWrist.p[2], 0);    // source on the back of the hand
    EXPECT_LT(g.forearmInWrist.p[1], -0.04);
    // The same lower limit that the text reader enforces: a distal bone must reach at least as far
    // as its coil and pad sit along it. Equality is accepted.
    for (int f = 0; f < kFingers; ++f)
        EXPECT_GE(g.finger[f].length[2], g.alongBoneMin[f]);
}

TEST(HandModelMirror, isAnInvolutionAndCommutesWithComposition)
{
    Pose a;
    a.p[0] = 0.01; a.p[1] = 0.02; a.p[2] = 0.03;
    a.q[0] = 0.9; a.q[1] = 0.1; a.q[2] = 0.2; a.q[3] = 0.3;
    // The squares of the components above add up to 0.95, so this quaternion has to be scaled to
    // unit length. The one in b is already a unit quaternion, a turn of 120 degrees.
    quatNormalize(a.q);
    Pose b;
    b.p[0] = -0.04; b.p[1] = 0.05; b.p[2] = 0.06;
    b.q[0] = 0.5; b.q[1] = -0.5; b.q[2] = 0.5; b.q[3] = 0.5;

    // The mirror plane is X = 0. Position X changes sign, and a rotation keeps its part about X
    // while the parts about Y and Z turn the other way, which is why q[1] stays and q[2] and q[3]
    // flip.
    const Pose m = mirror(a);
    EXPECT_DOUBLE_EQ(m.p[0], -0.01);
    EXPECT_DOUBLE_EQ(m.p[1], a.p[1]);
    EXPECT_DOUBLE_EQ(m.q[1], a.q[1]);
    EXPECT_DOUBLE_EQ(m.q[2], -a.q[2]);
    EXPECT_DOUBLE_EQ(m.q[3], -a.q[3]);
    // Mirroring only flips signs, which is exact in floating point, so the position must come back
    // with no tolerance at all.
    const Pose mm = mirror(m);
    expectVec(mm.p, a.p, 0, "involution");

    // A chain of poses may be mirrored link by link or as a finished result, with the same
    // outcome. This is what allows left-hand poses to be mirrored once and then composed within
    // the right-hand model.
    const Pose lhs = mirror(compose(a, b));
    const Pose rhs = compose(mirror(a), mirror(b));
    expectVec(lhs.p, rhs.p, 1e-12, "mirror of a composition");
    expectSameRotation(lhs.q, rhs.q, 1e-12);
}

TEST(HandModelAxisMap, hardwareRoundTripAndMatrixForm)
{
    Pose model;
    // The three coordinates have different sizes and mixed signs, so a swapped axis or a lost sign
    // cannot cancel out in the comparisons.
    model.p[0] = 0.03; model.p[1] = -0.07; model.p[2] = 0.11;
    model.q[0] = 0.8; model.q[1] = 0.2; model.q[2] = -0.4; model.q[3] = 0.1;
    quatNormalize(model.q);
    const Pose hw = modelToHardware(model);
    const Pose back = hardwareToModel(hw);
    expectVec(back.p, model.p, 1e-12, "round trip");
    expectSameRotation(back.q, model.q, 1e-12);

    // p_model = S p_hw, R_model = S R_hw C.
    double rh[3][3], rm[3][3];
    matrixFromQuat(hw.q, rh);
    matrixFromQuat(model.q, rm);
    // S acts from the left and changes the axes of the source frame, so it applies to positions
    // and rotations alike. C acts from the right and changes the coil's own body axes, so it
    // applies to the rotation only. The inner loops spell out the triple product, the sum over i
    // and j of S[r][i] R[i][j] C[j][c].
    for (int r = 0; r < 3; ++r) {
        double p = 0;
        for (int c = 0; c < 3; ++c) {
            p += kSourceHwToModel[r][c] * hw.p[c];
            double v = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    v += kSourceHwToModel[r][i] * rh[i][j] * kCoilBodyHwToModel[j][c];
            EXPECT_NEAR(v, rm[r][c], 1e-12);
        }
        EXPECT_NEAR(p, model.p[r], 1e-12);
    }
    // Not the identity: the map must matter.
    EXPECT_GT(std::abs(hw.p[0] - model.p[0]), 0.01);
}

TEST(HandModelText, defaultTextsGiveTheDefaultGeometry)
{
    const HandGeometry d = defaultGeometry();
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        HandGeometry g;
        std::string error;
        // The left text is compared with the same right-hand geometry as the right one, because
        // reading it as a left hand mirrors its poses into that model. A refusal ends the test
        // here, before g is compared.
        ASSERT_TRUE(geometryFromCalibrationText(defaultCalibrationText(right), right, &g, &error)) << error;
        for (int f = 0; f < kFingers; ++f) {
            expectVec(g.finger[f].length, d.finger[f].length, 1e-12, "length");
            expectVec(g.finger[f].coilOffset, d.finger[f].coilOffset, 1e-12, "coil");
            // The default texts carry no base offset, so the base positions must equal the model's
            // own without rounding. Lengths and coil offsets are parsed from decimal text and get
            // a small tolerance.
            expectVec(g.finger[f].base.p, d.finger[f].base.p, 0, "base");
        }
        expectVec(g.sourceInWrist.p, d.sourceInWrist.p, 1e-12, "source");
        expectSameRotation(g.sourceInWrist.q, d.sourceInWrist.q, 1e-12);
        expectVec(g.forearmInWrist.p, d.forearmInWrist.p, 1e-12, "forearm");
        expectSameRotation(g.forearmInWrist.q, d.forearmInWrist.q, 1e-12);
    }
}

TEST(HandModelText, userNumbersChangeTheModelAndLeftPosesAreMirrored)
{
    std::string text = defaultCalibrationText(false);
    // Positions in this section are written in metres, unlike the bone lengths, which are in
    // millimetres. Only the first match is edited.
    text = std::regex_replace(text, std::regex("pos_xyz = \\[0\\.000, 0\\.040"), "pos_xyz = [0.010, 0.040",
                              std::regex_constants::format_first_only);
    // The space after $1 is needed: without it the digits of 50 would join the group number and be
    // read as group 15. The edited line therefore has two spaces after the equals sign, which the
    // reader must accept.
    text = std::regex_replace(text, std::regex("(\\[bone_lengths.index\\]\nmcp_to_pip = )43.000"), "$1 50.000");
    HandGeometry g;
    std::string error;
    ASSERT_TRUE(geometryFromCalibrationText(text, false, &g, &error)) << error;
    EXPECT_NEAR(g.finger[1].length[0], 0.050, 1e-12);
    EXPECT_NEAR(g.sourcePos[0], 0.010, 1e-12);     // as written
    EXPECT_NEAR(g.sourceInWrist.p[0], -0.010, 1e-12); // mirrored into the right-hand model
    // The side comes from the argument, not from the text, so the same text read as a right hand
    // keeps X at +0.010.
    ASSERT_TRUE(geometryFromCalibrationText(text, true, &g, &error)) << error;
    EXPECT_NEAR(g.sourceInWrist.p[0], 0.010, 1e-12);
}

// A calibrated hand's finger bases sit off the model's; the offset is written
// in the hand's own frame, so a left text's X is mirrored like its poses.
TEST(HandModelText, fingerBaseOffsetsMoveTheBasesOfThatFingerOnly)
{
    const HandGeometry d = defaultGeometry();
    struct Case {
        bool isRight;
        double written[3];
        double model[3]; // expected shift in the right-hand model (mm)
    };
    const Case cases[] = {
        {true, {1.5, -2.0, 0.75}, {1.5, -2.0, 0.75}},
        {false, {1.5, -2.0, 0.75}, {-1.5, -2.0, 0.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isRight ? "right" : "left");
        std::string text = defaultCalibrationText(c.isRight);
        char line[96];
        // The new line goes directly under the header so that it belongs to the middle finger's
        // section. The text built here is 62 characters long and fits the buffer with its
        // terminator.
        std::snprintf(line, sizeof line, "[bone_lengths.middle]\nbase_offset_mm = [%.3f, %.3f, %.3f]\n",
                      c.written[0], c.written[1], c.written[2]);
        const std::string header = "[bone_lengths.middle]\n";
        text.replace(text.find(header), header.size(), line);
        HandGeometry g;
        std::string error;
        ASSERT_TRUE(geometryFromCalibrationText(text, c.isRight, &g, &error)) << error;
        for (int f = 0; f < kFingers; ++f)
            for (int i = 0; i < 3; ++i) {
                // Offsets are written in millimetres and held in metres: for the left hand 1.5
                // becomes -0.0015 on finger 2, while the other fingers must show no shift.
                const double want = d.finger[f].base.p[i] + (f == 2 ? c.model[i] / 1000.0 : 0.0);
                EXPECT_NEAR(g.finger[f].base.p[i], want, 1e-9) << f << "/" << i;
                EXPECT_NEAR(g.baseOffset[f][i], f == 2 ? c.model[i] / 1000.0 : 0.0, 1e-9) << f << "/" << i;
            }
        EXPECT_NEAR(g.finger[2].length[0], d.finger[2].length[0], 1e-12);
    }
}

// A finger's own distal coupling sits in its bone-length section as a plain
// ratio: the same number for either side, and only that finger's.
TEST(HandModelText, distalCouplingIsReadPerFingerAndBounded)
{
    struct Case {
        const char* name;
        bool isRight;
        const char* line;    // put into [bone_lengths.index]; nullptr leaves the text as it is
        double index;        // expected coupling of the index finger when accepted
        const char* message; // part of the refusal; nullptr when accepted
    };
    // Both bounds are inclusive, and a comment may follow the number. A key that is present but
    // unreadable is refused with its full name; it does not fall back to the default, which
    // applies only when the key is absent.
    const Case cases[] = {
        {"absent", true, nullptr, kDistalCoupling, nullptr},
        {"right", true, "distal_coupling = 0.620\n", 0.62, nullptr},
        {"left holds the same number", false, "distal_coupling = 0.620\n", 0.62, nullptr},
        {"at the lower bound", true, "distal_coupling = 0.5 # fitted\n", 0.5, nullptr},
        {"at the upper bound", true, "distal_coupling = 0.850\n", 0.85, nullptr},
        {"too small", true, "distal_coupling = 0.3\n", 0, "食指 distal_coupling 超出 0.50-0.85"},
        {"too large", false, "distal_coupling = 0.9\n", 0, "食指 distal_coupling 超出 0.50-0.85"},
        {"words", true, "distal_coupling = abc\n", 0, "bone_lengths.index.distal_coupling"},
        {"an array", true, "distal_coupling = [0.6]\n", 0, "bone_lengths.index.distal_coupling"},
        {"empty", true, "distal_coupling =\n", 0, "bone_lengths.index.distal_coupling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = defaultCalibrationText(c.isRight);
        // The key must not be in the default text already, or the inserted line would be a second
        // entry and the absent case would not test the default.
        ASSERT_EQ(text.find(kDistalCouplingKey), std::string::npos);
        if (c.line) {
            const std::string header = "[bone_lengths.index]\n";
            text.insert(text.find(header) + header.size(), c.line);
        }
        HandGeometry g;
        std::string error;
        const bool ok = geometryFromCalibrationText(text, c.isRight, &g, &error);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // After a refusal the geometry is not examined, only the reason.
            continue;
        }
        ASSERT_TRUE(ok) << error;
        for (int f = 0; f < kFingers; ++f)
            EXPECT_DOUBLE_EQ(g.finger[f].distalCoupling, f == 1 ? c.index : kDistalCoupling) << f;
    }
}

TEST(HandModelText, badGeometryIsRejectedWithAReason)
{
    const std::string base = defaultCalibrationText(true);
    struct Case {
        const char* name;
        const char* pattern;
        const char* replacement;
        const char* message;
    };
    // Each case breaks one thing in an otherwise valid text. The edit hits the first match, so the
    // patterns rely on default numbers to pick a finger: 44.000 finds the ring finger and 46.000
    // the thumb. Changing the default lengths means revisiting these rows. Keys that repeat
    // between sections, such as along_bone_mm, are matched together with their header.
    const Case cases[] = {
        {"missing length key", "pip_to_dip = 25.000\n", "", "bone_lengths.index.pip_to_dip"},
        {"missing section", "[bone_lengths.ring]", "[bone_lengths_ring]", "缺少 [bone_lengths.ring]"},
        {"zero length", "mcp_to_pip = 44.000", "mcp_to_pip = 0.000", "无名指 节长必须 > 0"},
        {"negative length", "mcp_to_pip = 46.000", "mcp_to_pip = -46.000", "拇指 节长必须 > 0"},
        {"distal below along-bone minimum", "dip_to_tip = 19.000", "dip_to_tip = 10.500",
         "小指 远节(dip_to_tip)=10.500 mm < coil/pad along 下限 11.000 mm"},
        {"missing coil along", "[coil_geometry.middle]\nalong_bone_mm = 14.000\n", "[coil_geometry.middle]\n",
         "coil_geometry.middle.along_bone_mm"},
        {"missing pad section", "[pad_geometry.thumb]", "[pad_geometry_thumb]", "缺少 [pad_geometry.thumb]"},
        {"missing offsets", "[coil_offsets.pinky]", "[coil_offsets_pinky]", "缺少 [coil_offsets.pinky]"},
        {"missing bias", "[coil_tx_bias.index]", "[coil_tx_bias_index]", "缺少 [coil_tx_bias.index]"},
        {"base rot two numbers", "rot_rpy = [180.000, 0.000, 0.000]", "rot_rpy = [180.000, 0.000]",
         "base_calibration.rot_rpy"},
        {"no base section", "[base_calibration]", "[base]", "缺少 [base_calibration]"},
        {"text number", "dip_to_tip = 22.000", "dip_to_tip = abc", "bone_lengths.index.dip_to_tip"},
        {"base offset two numbers", "[bone_lengths.ring]\n", "[bone_lengths.ring]\nbase_offset_mm = [1.0, 2.0]\n",
         "bone_lengths.ring.base_offset_mm"},
        {"base offset beyond its bound", "[bone_lengths.thumb]\n",
         "[bone_lengths.thumb]\nbase_offset_mm = [0.0, 40.0, 0.0]\n", "拇指 base_offset_mm 超出"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = base;
        const auto at = text.find(c.pattern);
        // If the default text no longer holds the pattern, the case fails here by name instead of
        // replace throwing.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.pattern).size(), c.replacement);
        HandGeometry g;
        std::string error;
        EXPECT_FALSE(geometryFromCalibrationText(text, &g, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The calibration store's four patterns and its section rules, re-typed.
namespace {

// Returns what lies between a section's header and the next header, or up to the end for the last
// section. A missing section gives an empty string, in which the key searches below then find
// nothing.
std::string body(const std::string& text, const std::string& section)
{
    const std::string header = "[" + section + "]";
    auto at = text.find(header);
    if (at == std::string::npos)
        return {};
    auto start = at + header.size();
    if (start < text.size() && text[start] == '\n')
        ++start;
    std::smatch m;
    // The match object keeps iterators into the searched string, so the remainder needs a name and
    // must outlive it.
    const std::string rest = text.substr(start);
    // With multiline, ^ also matches after a newline. Only a bracket that opens a line, after
    // optional blanks, ends the section, so an array value such as pos_xyz = [0.000 does not cut
    // it short.
    static const std::regex next("^[ \\t]*\\[[^\\]]+\\]", std::regex::ECMAScript | std::regex::multiline);
    if (std::regex_search(rest, m, next))
        return rest.substr(0, m.position(0));
    return rest;
}

// Writes out only when the key is found. The pattern is not anchored after the number, so 0.5 #
// fitted reads as 0.5. The key is inserted into the expression as it is and must not contain
// characters special to it.
bool number(const std::string& b, const std::string& key, double* out)
{
    const std::regex r("^\\s*" + key + "\\s*=\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)",
                       std::regex::ECMAScript | std::regex::multiline);
    std::smatch m;
    if (!std::regex_search(b, m, r))
        return false;
    *out = std::stod(m[1].str());
    return true;
}

// Accepts exactly three items, since an item may contain neither a comma nor a closing bracket:
// [180.000, 0.000] fails, and so does a list of four. The items are not checked to be numbers.
bool vector3(const std::string& b, const std::string& key)
{
    const std::regex r(key + "\\s*=\\s*\\[\\s*([^\\],]+)\\s*,\\s*([^\\],]+)\\s*,\\s*([^\\],]+)\\s*\\]");
    return std::regex_search(b, r);
}

} // namespace

TEST(HandModelText, defaultTextsSatisfyTheCalibrationStore)
{
    const char* fingers[] = {"thumb", "index", "middle", "ring", "pinky"};
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        const std::string text = defaultCalibrationText(right);
        EXPECT_NE(text, defaultCalibrationText(!right));
        const std::string base = body(text, "base_calibration");
        EXPECT_TRUE(vector3(base, "rot_rpy"));
        EXPECT_TRUE(vector3(base, "pos_xyz"));
        // Starts at 1 so that the zero checked below can only have come from the text.
        double trim = 1;
        EXPECT_TRUE(number(base, "heading_trim_deg", &trim));
        EXPECT_EQ(trim, 0);
        for (const char* f : fingers) {
            SCOPED_TRACE(f);
            const std::string bones = body(text, std::string("bone_lengths.") + f);
            double v[3];
            EXPECT_TRUE(number(bones, "mcp_to_pip", &v[0]));
            EXPECT_TRUE(number(bones, "pip_to_dip", &v[1]));
            EXPECT_TRUE(number(bones, "dip_to_tip", &v[2]));
            double coil = 0, pad = 0;
            EXPECT_TRUE(number(body(text, std::string("coil_geometry.") + f), "along_bone_mm", &coil));
            EXPECT_TRUE(number(body(text, std::string("pad_geometry.") + f), "along_bone_mm", &pad));
            EXPECT_GE(v[2], std::max(coil, pad));
            for (const char* prefix : {"bone_lengths.", "coil_offsets.", "coil_tx_bias."}) {
                // Found at a line start, as the seed merge needs.
                EXPECT_NE(text.find(std::string("\n[") + prefix + f + "]\n"), std::string::npos) << prefix;
            }
            // The bone-length editor's window runs to the next "[": only its keys inside.
            const std::string header = std::string("[bone_lengths.") + f + "]";
            const auto start = text.find(header) + header.size();
            // The window ends at the next bracket of any kind, even one that opens an array, and
            // the count includes equals signs in comments. The default sections must therefore
            // hold just the three lengths.
            const std::string window = text.substr(start, text.find('[', start) - start);
            EXPECT_EQ(std::count(window.begin(), window.end(), '='), 3);
            EXPECT_NE(window.find("dip_to_tip"), std::string::npos);
        }
        // Every header sits alone at a line start; comments carry no brackets.
        std::size_t pos = 0;
        // An opening bracket is legal in two places: at the start of a line as a header, or right
        // after " = " as an array value. The step past each hit keeps the search from finding it
        // again.
        while ((pos = text.find('[', pos)) != std::string::npos) {
            const bool lineStart = pos == 0 || text[pos - 1] == '\n';
            const bool inValue = pos >= 3 && text.compare(pos - 3, 3, " = ") == 0;
            EXPECT_TRUE(lineStart || inValue) << "stray bracket at " << pos;
            ++pos;
        }
    }
}
