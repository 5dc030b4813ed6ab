/*
 * Computes a moving, standing pose as a pure function of time, so the same t gives the same
 * records. Positions are chained outwards from the head: neck, chest, spine and pelvis first, then
 * each side's arm from the chest and leg from the pelvis. The body's yaw turns that chain, while
 * the nod affects the head's rotation alone. putRecord stores each joint's position and rotation,
 * and the controllers' inputs are filled last.
 */
#include "PicoSimMotion.h"

#include "PicoBodyLayout.h"
#include "QuatMath.h"

#include <cmath>
#include <cstring>

namespace orv::picosim {

namespace {

using Vec = std::array<double, 3>;
using math::QuatD;
namespace layout = vel::pico;

using math::kPi;

Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec scale(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// Side 0 keeps the layout offset and side 1 negates x, so one entry serves both halves of the
// body.
Vec vec(const float v[3], int side = 0) { return {side == 0 ? v[0] : -v[0], v[1], v[2]}; }
Vec rotate(const QuatD& q, const Vec& v)
{
    Vec out;
    math::rotateVector(q.data(), v.data(), out.data());
    return out;
}

// Fills floats 0..6; the rest of the record keeps what it held. QuatD stores w first, so it moves
// from q[0] to the last place.
void putRecord(float rec[kRecordFloats], const Vec& p, const QuatD& q)
{
    rec[0] = float(p[0]);
    rec[1] = float(p[1]);
    rec[2] = float(p[2]);
    // Records carry x, y, z, w.
    rec[3] = float(q[1]);
    rec[4] = float(q[2]);
    rec[5] = float(q[3]);
    rec[6] = float(q[0]);
}

} // namespace

void poseAt(double t, float records[kMaxRecords][kRecordFloats])
{
    // Clears the floats that putRecord does not touch and both controller records.
    std::memset(records, 0, sizeof(float) * kMaxRecords * kRecordFloats);
    const double heading = 0.35 * std::sin(2 * kPi * 0.1 * t);
    const QuatD yaw = math::quatFromAxisAngle(0, 1, 0, heading);
    const double nod = 0.17 * std::sin(2 * kPi * 0.3 * t);
    const QuatD headQ = math::quatMul(yaw, math::quatFromAxisAngle(1, 0, 0, nod));
    const Vec head{0.03 * std::sin(2 * kPi * 0.2 * t), 1.62 + 0.01 * std::sin(2 * kPi * 0.5 * t), 0};

    const Vec neck = add(head, rotate(yaw, vec(layout::kHeadToNeck)));
    const Vec chest = add(neck, rotate(yaw, vec(layout::kNeckToChest)));
    const Vec step = rotate(yaw, vec(layout::kSpineStep));
    const Vec spine2 = add(chest, step);
    const Vec spine1 = add(spine2, step);
    const Vec pelvis = add(spine1, step);
    putRecord(records[layout::kHead], head, headQ);
    putRecord(records[layout::kNeck], neck, yaw);
    putRecord(records[layout::kChest], chest, yaw);
    putRecord(records[layout::kSpine2], spine2, yaw);
    putRecord(records[layout::kSpine1], spine1, yaw);
    putRecord(records[layout::kPelvis], pelvis, yaw);

    // Wrist and elbow lie on one straight line from the shoulder; 85 % of the summed bone lengths
    // keeps the wrist short of full stretch.
    const double reach = 0.85 * (layout::kUpperArm + layout::kForearm);
    for (int side = 0; side < 2; ++side) {
        const Vec shoulder = add(chest, rotate(yaw, vec(layout::kChestToShoulder, side)));
        // Arms swing forwards and back, out of phase, and lift a little sideways.
        const double swing = 0.6 * std::sin(2 * kPi * 0.4 * t + side * kPi);
        // Stays between 0.10 and 0.40 rad, so neither arm crosses the vertical; the sign flip
        // below mirrors it.
        const double lift = 0.25 + 0.15 * std::sin(2 * kPi * 0.25 * t + side);
        const QuatD armQ = math::quatMul(
            yaw, math::quatMul(math::quatFromAxisAngle(0, 0, 1, side == 0 ? lift : -lift),
                               math::quatFromAxisAngle(1, 0, 0, -swing)));
        const Vec armDir = rotate(armQ, {0, -1, 0});
        const Vec wrist = add(shoulder, scale(armDir, reach));
        const Vec elbow = add(shoulder, scale(armDir, layout::kUpperArm * 0.95));
        // The hand's +z runs along the arm towards the fingers.
        const QuatD wristQ = math::quatMul(armQ, math::quatFromAxisAngle(1, 0, 0, kPi / 2));
        // Each right joint's index directly follows its left one, so adding the side selects it.
        const int o = side;
        putRecord(records[layout::kLeftCollar + o], add(chest, rotate(yaw, vec(layout::kChestToCollar, side))), yaw);
        putRecord(records[layout::kLeftShoulder + o], shoulder, armQ);
        putRecord(records[layout::kLeftElbow + o], elbow, armQ);
        putRecord(records[layout::kLeftWrist + o], wrist, wristQ);
        putRecord(records[layout::kLeftHand + o], add(wrist, scale(armDir, 0.08)), wristQ);
        const Vec hip = add(pelvis, rotate(yaw, vec(layout::kWaistToHip, side)));
        // A turn about y leaves vertical offsets unchanged, so the leg bones need no rotation.
        const Vec knee = add(hip, {0, -layout::kThigh, 0});
        const Vec ankle = add(knee, {0, -layout::kShin, 0});
        putRecord(records[layout::kLeftHip + o], hip, yaw);
        putRecord(records[layout::kLeftKnee + o], knee, yaw);
        putRecord(records[layout::kLeftAnkle + o], ankle, yaw);
        putRecord(records[layout::kLeftFoot + o], add(ankle, rotate(yaw, vec(layout::kAnkleToFoot, side))), yaw);
    }

    // Controllers: the trigger (float 7) pressed for half of every 2 s, the
    // grip (float 8) on the other half, the stick (13, 14) turning in a circle.
    for (int c = 0; c < 2; ++c) {
        float* rec = records[30 + c];
        // The second controller runs half a second ahead: at t = 0.6 the first has 0.6 and presses
        // the trigger, the second has 1.1 and presses the grip.
        const bool firstHalf = std::fmod(t + c * 0.5, 2.0) < 1.0;
        rec[7] = firstHalf ? 1.f : 0.f;
        rec[8] = firstHalf ? 0.f : 1.f;
        rec[13] = float(std::cos(2 * kPi * 0.5 * t));
        rec[14] = float(std::sin(2 * kPi * 0.5 * t));
    }
}

} // namespace orv::picosim
