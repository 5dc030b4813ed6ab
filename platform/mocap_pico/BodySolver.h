// Inside the body solver library: holds the newest inputs and the solved
// body. A rest skeleton is posed from the headset (or, in half-body mode, the
// chest record), the arms reach the wrist records by two-bone IK, and each
// hand's fingers are placed at its wrist from the glove's poses (rest fingers
// until a hand arrives). Not thread-safe; the caller's thread.
#pragma once

#include "MocapProtocol.h"

#include <array>

namespace vel::mocap {

class BodySolver {
public:
    BodySolver();

    void setHeadOnHead(bool onHead);
    void setTracker(const protocol::TrackerPayload& payload);
    void setHand(int side, const protocol::OrvellePayload& payload);   // 0 left, 1 right
    const protocol::MocapFrame& frame() const { return m_frame; }

private:
    using Vec = std::array<double, 3>;
    using Quat = std::array<double, 4>;   // w, x, y, z
    struct Pose {
        Vec p{0, 0, 0};
        Quat q{1, 0, 0, 0};
    };

    void solve();
    void solveArm(int side, const Quat& yaw, const Vec& chest);
    void placeFingers(int side);
    void put(int joint, const Pose& pose);

    Pose m_records[30];
    bool m_haveTracker = false;
    bool m_onHead = true;
    double m_heading = 0;          // radians about +y, kept while the forward axis is vertical
    float m_hand[2][22][7] = {};
    bool m_haveHand[2] = {false, false};
    Pose m_body[64];
    std::uint32_t m_sequence = 0;
    protocol::MocapFrame m_frame{};
};

} // namespace vel::mocap
