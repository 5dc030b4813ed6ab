// The headset-bridge body solver: a 64-joint body from the headset's joint
// records and the two gloves' hand poses. Inputs are taken at each call and
// the body is solved then; get_motion_frame only reads the result. One object
// per user; not thread-safe (the host calls it from its GUI thread).
//
// Inputs are in the headset's axes (y up, see PicoBodyLayout.h); the hand
// poses in the same axes. The motion frame is in the body axes the view
// draws: x forward, y left, z up (headset (x, y, z) is body (z, x, y)), metres.
//
// Joint indices of the motion frame: 0 Head, 1 Neck, 2 Chest, 3 Spine1,
// 4 Spine2, 5 Waist, 6..9 left collar, shoulder, elbow, wrist, 10 left palm,
// 11..14 left hip, knee, ankle, foot, 15 + 4f + k the left fingers (f thumb..
// little, k near, mid, far, end), 35..43 the right side as 6..14, 44 + 4f + k
// the right fingers.
//
// Hand poses (22, relative to the forearm): 0..14 three joints per finger from
// the thumb, 15 the forearm (origin, identity), 16 the wrist, 17..21 the
// fingertips. The fingers are placed at the body's wrist as the glove's
// skeleton stands relative to its own wrist.
#pragma once

#include "MocapProtocol.h"

#include <memory>

#if defined(MOCAP_PICO_BUILDING)
#define MOCAP_PICO_API __attribute__((visibility("default")))
#else
#define MOCAP_PICO_API
#endif

namespace vel::mocap {

class BodySolver;

class MOCAP_PICO_API MocapPicoApi {
public:
    MocapPicoApi();
    ~MocapPicoApi();
    MocapPicoApi(const MocapPicoApi&) = delete;
    MocapPicoApi& operator=(const MocapPicoApi&) = delete;

    // false: the headset is not on the head (half-body mode); the chest
    // record places the upper body instead of the headset.
    void set_hmd_in_head(bool onHead);
    void set_tracker_pose(const vel::protocol::TrackerPayload& payload);
    void set_left_orvelle_frame(const vel::protocol::OrvellePayload& payload);
    void set_right_orvelle_frame(const vel::protocol::OrvellePayload& payload);
    vel::protocol::MocapFrame get_motion_frame() const;

private:
    std::unique_ptr<BodySolver> m_solver;
};

} // namespace vel::mocap
