/*
 * Builds a full upright body from the newest headset, wrist and glove inputs. Each setter stores
 * its input and runs solve(), which rewrites all 64 joints: it fixes the heading and chest, hangs
 * the spine and legs from them, then for each side runs solveArm and after it placeFingers, which
 * reads the wrist joint just written. Joints are solved in the headset's y-up axes and turned into
 * the body axes only when the packed frame is filled. Until an input arrives, its part of the body
 * takes a rest pose, so the frame is complete from construction.
 */
#include "BodySolver.h"

#include "PicoBodyLayout.h"
#include "QuatMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vel::mocap {

namespace {

using Vec = std::array<double, 3>;
using Quat = orv::math::QuatD;

using orv::math::kPi;
constexpr int kSideStride = 29;      // right-side body joints = left + 29
constexpr int kCollar = 6, kShoulder = 7, kElbow = 8, kWrist = 9, kPalm = 10;
constexpr int kHip = 11, kKnee = 12, kAnkle = 13, kFoot = 14;
// Finger f, joint k sits at base + 4f + k, so the right little finger's end is 44 + 16 + 3 = 63,
// the last joint.
constexpr int kFingerBase[2] = {15, 44};
constexpr int kHandWrist = 16;       // the wrist among the 22 hand poses
// Record 3f + k with f = 2 and k = 0.
constexpr int kHandMiddleNear = 6;
const Vec kDown{0, -1, 0};
const Vec kDefaultHead{0, 1.62, 0};

Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec scale(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& a, const Vec& fallback)
{
    // A NaN length also takes the fallback, because the comparison is then false. The fallback is
    // returned as given, so it must already have unit length.
    const double n = length(a);
    return n > 1e-9 ? scale(a, 1.0 / n) : fallback;
}
Vec rotate(const Quat& q, const Vec& v)
{
    Vec out;
    orv::math::rotateVector(q.data(), v.data(), out.data());
    return out;
}
// A left-side offset for side 0, mirrored across x for side 1.
Vec sided(const float v[3], int side) { return {side == 0 ? v[0] : -v[0], v[1], v[2]}; }

// Shortest rotation taking unit a onto unit b.
Quat arc(const Vec& a, const Vec& b)
{
    const double c = dot(a, b);
    if (c < -0.999999) {
        // Opposite vectors leave no turning axis and a near-zero quaternion, so this takes a half
        // turn about an axis perpendicular to a. Crossing with x fails when a lies along x, hence
        // the second try with z.
        Vec axis = cross({1, 0, 0}, a);
        if (length(axis) < 1e-6)
            axis = cross({0, 0, 1}, a);
        axis = unit(axis, {0, 0, 1});
        return {0, axis[0], axis[1], axis[2]};
    }
    const Vec x = cross(a, b);
    // (1 + cos, a x b) points to half the angle: for perpendicular vectors it is (1, axis), which
    // normalises to cos 45 and sin 45, a 90 degree turn.
    return orv::math::quatNormalized({1 + c, x[0], x[1], x[2]});
}

// Heading about +y from a rotation's forward (+z) axis; keep when it points straight up or down.
double headingOf(const Quat& q, double previous)
{
    // Only the horizontal part counts: forward along +z gives 0 and along +x gives pi/2, the same
    // sense as a turn about +y by quatFromAxisAngle.
    const Vec f = rotate(q, {0, 0, 1});
    if (std::hypot(f[0], f[2]) < 1e-3)
        return previous;
    return std::atan2(f[0], f[2]);
}

// Uses memcpy because the packed frame starts its joints at byte 14, where floats are not aligned.
void putFloats(std::uint8_t* dst, const float* src, int n) { std::memcpy(dst, src, sizeof(float) * n); }

} // namespace

BodySolver::BodySolver()
{
    solve();
}

void BodySolver::setHeadOnHead(bool onHead)
{
    m_onHead = onHead;
    solve();
}

void BodySolver::setTracker(const protocol::TrackerPayload& payload)
{
    // Steps through the packed records by their full 76 bytes but copies only the first seven
    // floats, position and rotation.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&payload) + offsetof(protocol::TrackerPayload, joints);
    for (int k = 0; k < pico::kRecordCount; ++k) {
        float v[7];
        std::memcpy(v, bytes + k * sizeof(protocol::TrackerRecord), sizeof(v));
        m_records[k].p = {v[0], v[1], v[2]};
        // Records carry x, y, z, w.
        m_records[k].q = orv::math::quatNormalized({v[6], v[3], v[4], v[5]});
    }
    // Nothing sets this back, so the last records stay in use until new ones replace them.
    m_haveTracker = true;
    solve();
}

void BodySolver::setHand(int side, const protocol::OrvellePayload& payload)
{
    // side indexes the arrays unchecked and must be 0 or 1. The copy takes 22 x 7 floats, 616
    // bytes: the payload without its 4-byte reserved field.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&payload) + offsetof(protocol::OrvellePayload, poses);
    std::memcpy(m_hand[side], bytes, sizeof(m_hand[side]));
    m_haveHand[side] = true;
    solve();
}

void BodySolver::put(int joint, const Pose& pose)
{
    m_body[joint] = pose;
}

void BodySolver::solve()
{
    // The yaw frame of the torso and the chest position come from the headset
    // on the head, else from the chest record (half-body mode).
    Vec chest;
    Quat yaw;
    Pose head;
    const Vec headToNeck{pico::kHeadToNeck[0], pico::kHeadToNeck[1], pico::kHeadToNeck[2]};
    const Vec neckToChest{pico::kNeckToChest[0], pico::kNeckToChest[1], pico::kNeckToChest[2]};
    if (m_haveTracker && m_onHead) {
        head = m_records[pico::kHead];
        // Only the heading reaches the torso, so nodding or tilting the head turns the head joint
        // without leaning the body.
        m_heading = headingOf(head.q, m_heading);
        yaw = orv::math::quatFromAxisAngle(0, 1, 0, m_heading);
        chest = add(head.p, rotate(yaw, add(headToNeck, neckToChest)));
    } else if (m_haveTracker) {
        const Pose& c = m_records[pico::kChest];
        m_heading = headingOf(c.q, m_heading);
        yaw = orv::math::quatFromAxisAngle(0, 1, 0, m_heading);
        chest = c.p;
        // The head branch's offset taken backwards. The head then faces along the torso's heading,
        // since the headset's own record is not used here.
        head.p = sub(chest, rotate(yaw, add(headToNeck, neckToChest)));
        head.q = yaw;
    } else {
        yaw = orv::math::kQuatIdentity;
        head.p = kDefaultHead;
        chest = add(head.p, add(headToNeck, neckToChest));
    }
    put(0, head);
    put(1, {add(head.p, rotate(yaw, headToNeck)), yaw});
    put(2, {chest, yaw});
    const Vec step{pico::kSpineStep[0], pico::kSpineStep[1], pico::kSpineStep[2]};
    Vec spine = chest;
    for (int j = 3; j <= 5; ++j) {
        spine = add(spine, rotate(yaw, step));
        put(j, {spine, yaw});
    }
    const Vec waist = spine;

    for (int side = 0; side < 2; ++side) {
        const int o = side * kSideStride;
        put(kCollar + o, {add(chest, rotate(yaw, sided(pico::kChestToCollar, side))), yaw});
        // Legs hang straight down from the hips.
        const Vec hip = add(waist, rotate(yaw, sided(pico::kWaistToHip, side)));
        const Vec knee = add(hip, scale(kDown, pico::kThigh));
        const Vec ankle = add(knee, scale(kDown, pico::kShin));
        put(kHip + o, {hip, yaw});
        put(kKnee + o, {knee, yaw});
        put(kAnkle + o, {ankle, yaw});
        put(kFoot + o, {add(ankle, rotate(yaw, sided(pico::kAnkleToFoot, side))), yaw});
        solveArm(side, yaw, chest);
        placeFingers(side);
    }

    // Clearing the whole frame zeroes its reserved field and the old count, so the running count
    // is kept outside it in m_sequence.
    m_frame = {};
    m_frame.sequence = ++m_sequence;
    std::uint16_t flags = 0;
    if (m_haveTracker && m_onHead)
        flags |= protocol::kFrameHeadTracked;
    if (m_haveHand[0])
        flags |= protocol::kFrameLeftHand;
    if (m_haveHand[1])
        flags |= protocol::kFrameRightHand;
    if (!m_onHead)
        flags |= protocol::kFrameHalfBody;
    m_frame.flags = flags;
    auto* out = reinterpret_cast<std::uint8_t*>(&m_frame) + offsetof(protocol::MocapFrame, joints);
    // Out in the body axes (x forward, y left, z up): a cyclic change of axes,
    // so the quaternion's vector part changes the same way.
    for (int j = 0; j < 64; ++j) {
        // The default head (0, 1.62, 0) goes out as (0, 0, 1.62), and a heading turn, held in q[2]
        // about y, moves to the last slot, about z.
        const Vec& p = m_body[j].p;
        const Quat& q = m_body[j].q;
        const float rec[7] = {float(p[2]), float(p[0]), float(p[1]), float(q[0]), float(q[3]), float(q[1]), float(q[2])};
        putFloats(out + j * sizeof(protocol::JointPose), rec, 7);
    }
}

// Two-bone IK: the wrist goes to its record (or as far as the arm reaches),
// the elbow bends backwards and outwards.
void BodySolver::solveArm(int side, const Quat& yaw, const Vec& chest)
{
    const int o = side * kSideStride;
    const double a = pico::kUpperArm;
    const double b = pico::kForearm;
    const Vec shoulder = add(chest, rotate(yaw, sided(pico::kChestToShoulder, side)));
    const Vec restDown = rotate(yaw, kDown);
    const Pose* record = m_haveTracker ? &m_records[side == 0 ? pico::kLeftWrist : pico::kRightWrist] : nullptr;
    // Without a record the wrist hangs at 98% of the arm's length, which leaves the elbow slightly
    // bent.
    const Vec target = record ? record->p : add(shoulder, scale(restDown, 0.98 * (a + b)));

    const Vec toTarget = sub(target, shoulder);
    const Vec u = unit(toTarget, restDown);
    const double dist = length(toTarget);
    // Kept strictly inside the lengths for which a triangle with sides a, b and r exists, so the
    // division by r below never meets zero.
    const double r = std::clamp(dist, std::abs(a - b) + 1e-4, a + b - 1e-6);
    const Vec wrist = dist > a + b ? add(shoulder, scale(u, a + b)) : target;

    const Vec pole = rotate(yaw, {side == 0 ? 0.3 : -0.3, -0.2, -1.0});
    // Removing the part along u makes the bend direction perpendicular to the shoulder-wrist line.
    // Nothing is left when the arm points along the pole, hence the two fallbacks.
    Vec n = sub(pole, scale(u, dot(pole, u)));
    n = unit(n, unit(cross(u, rotate(yaw, {0, 0, 1})), {1, 0, 0}));
    // Law of cosines for the angle at the shoulder: with a = b = r it gives 0.5, or 60 degrees, so
    // the elbow lies halfway along u and 0.866 a out along n.
    const double cosA = std::clamp((a * a + r * r - b * b) / (2 * a * r), -1.0, 1.0);
    const double sinA = std::sqrt(std::max(0.0, 1 - cosA * cosA));
    const Vec elbow = add(shoulder, add(scale(u, a * cosA), scale(n, a * sinA)));

    // The right factor acts first: the heading, then the swing from straight down to the bone's
    // direction. An arm hanging straight down therefore has exactly the torso's rotation.
    const Quat upper = orv::math::quatMul(arc(restDown, unit(sub(elbow, shoulder), restDown)), yaw);
    const Quat forearmArc = arc(restDown, unit(sub(wrist, elbow), restDown));
    const Quat fore = orv::math::quatMul(forearmArc, yaw);
    put(kShoulder + o, {shoulder, upper});
    put(kElbow + o, {elbow, fore});
    // Without a record the hand hangs along the forearm (+z of the hand down the arm).
    const Quat hangingHand = orv::math::quatMul(fore, orv::math::quatFromAxisAngle(1, 0, 0, kPi / 2));
    // The record's rotation is kept even when its position was out of reach and the wrist was
    // pulled in.
    put(kWrist + o, {wrist, record ? record->q : hangingHand});
}

void BodySolver::placeFingers(int side)
{
    const int o = side * kSideStride;
    const Pose wrist = m_body[kWrist + o];
    const int base = kFingerBase[side];
    if (!m_haveHand[side]) {
        // Rest hand in the wrist frame: fingers along +z, the thumb to the side.
        const double spread[5] = {0.035, 0.022, 0.0, -0.02, -0.038};
        const double start[5] = {0.03, 0.09, 0.095, 0.09, 0.08};
        const double bone[4] = {0.0, 0.035, 0.03, 0.025};
        for (int f = 0; f < 5; ++f) {
            double z = start[f];
            for (int k = 0; k < 4; ++k) {
                // bone[0] is 0, so the near joint sits at start[f]; the middle finger's joints
                // fall at 0.095, 0.13, 0.16 and 0.185 m.
                z += bone[k];
                const Vec local{side == 0 ? spread[f] : -spread[f], 0, z};
                put(base + 4 * f + k, {add(wrist.p, rotate(wrist.q, local)), wrist.q});
            }
        }
        put(kPalm + o, {add(wrist.p, rotate(wrist.q, {0, 0, 0.05})), wrist.q});
        return;
    }
    const float(*hand)[7] = m_hand[side];
    const Vec handWrist{hand[kHandWrist][0], hand[kHandWrist][1], hand[kHandWrist][2]};
    // Normalised first because the conjugate is the inverse only for a unit quaternion. Undoing
    // the glove's wrist rotation this way means its wrist record would land exactly on the body's
    // wrist rotation.
    const Quat toWristFrame = orv::math::quatConjugate(orv::math::quatNormalized(
        {hand[kHandWrist][3], hand[kHandWrist][4], hand[kHandWrist][5], hand[kHandWrist][6]}));
    // The glove's skeleton as it stands relative to its wrist, set at the body's wrist.
    const Quat place = orv::math::quatMul(wrist.q, toWristFrame);
    auto placed = [&](int record) {
        const Vec rel = sub({hand[record][0], hand[record][1], hand[record][2]}, handWrist);
        const Quat q = orv::math::quatNormalized({hand[record][3], hand[record][4], hand[record][5], hand[record][6]});
        return Pose{add(wrist.p, rotate(place, rel)), orv::math::quatNormalized(orv::math::quatMul(place, q))};
    };
    // The records hold the fingertips apart while the body keeps four joints in a row: the left
    // index finger takes records 3, 4, 5 and 18 into joints 19 to 22.
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k)
            put(base + 4 * f + k, placed(3 * f + k));
        put(base + 4 * f + 3, placed(17 + f));
    }
    const Pose middle = placed(kHandMiddleNear);
    // Halfway between the wrist and the middle finger's near joint, so the palm follows the size
    // of the glove's hand.
    put(kPalm + o, {scale(add(wrist.p, middle.p), 0.5), wrist.q});
}

} // namespace vel::mocap
