// What each headset joint record stands for, shared by the body solver, the
// headset receiver and the headset simulator so that all three agree, plus the
// solver's rest skeleton (metres). Frame of the records: right-handed, y up,
// the person faces +z at yaw 0 and their left is +x (the solved body comes out
// in x forward, y left, z up; MocapPicoApi.h).
// Constants only; any thread.
#pragma once

namespace vel::pico {

// Records 0..23 follow the usual 24-joint body order; the solver reads the
// head, the chest (half-body mode) and the wrists, the others are sent for
// completeness. 24..29 are spare (zero). Floats 7..9 of a record carry the
// joint's linear velocity in m/s, which the solver does not use.
enum Record : int {
    kPelvis = 0,
    kLeftHip = 1,
    kRightHip = 2,
    kSpine1 = 3,
    kLeftKnee = 4,
    kRightKnee = 5,
    kSpine2 = 6,
    kLeftAnkle = 7,
    kRightAnkle = 8,
    kChest = 9,
    kLeftFoot = 10,
    kRightFoot = 11,
    kNeck = 12,
    kLeftCollar = 13,
    kRightCollar = 14,
    kHead = 15,          // the headset itself
    kLeftShoulder = 16,
    kRightShoulder = 17,
    kLeftElbow = 18,
    kRightElbow = 19,
    kLeftWrist = 20,     // left controller / wrist tracker
    kRightWrist = 21,    // right controller / wrist tracker
    kLeftHand = 22,
    kRightHand = 23,
};

inline constexpr int kRecordCount = 30;

// A wrist record's rotation turns the hand's frame into the world: local +z
// runs from the wrist towards the fingers; the hand poses of the glove are set
// in that frame as they stand relative to the glove's own wrist.

// Rest skeleton, offsets in the body's yaw frame (left side; the right side
// has x negated).
inline constexpr float kHeadToNeck[3] = {0.f, -0.13f, -0.02f};
inline constexpr float kNeckToChest[3] = {0.f, -0.15f, 0.f};
inline constexpr float kSpineStep[3] = {0.f, -0.12f, 0.f};    // chest -> spine1 -> spine2 -> waist
inline constexpr float kChestToCollar[3] = {0.03f, 0.08f, 0.f};
inline constexpr float kChestToShoulder[3] = {0.18f, 0.08f, 0.f};
inline constexpr float kWaistToHip[3] = {0.09f, -0.05f, 0.f};
inline constexpr float kUpperArm = 0.28f;
inline constexpr float kForearm = 0.26f;
inline constexpr float kThigh = 0.43f;
inline constexpr float kShin = 0.42f;
inline constexpr float kAnkleToFoot[3] = {0.f, -0.05f, 0.12f};

} // namespace vel::pico
