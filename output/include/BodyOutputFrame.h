// The body pose held for the full-body UDP stream: 64 joints and the two hand
// controllers' buttons and axes. Plain value; the coordinator keeps one under
// its configuration lock (written on the GUI thread, read on the send thread).
#pragma once

#include <cstdint>
#include <type_traits>

namespace orv {

struct BodyOutputFrame {
    static constexpr int kJoints = 64;

    bool present = false;
    std::uint64_t timestampNs = 0;     // wall-clock ms since the epoch × 1e6, from the body-IK step
    float position[kJoints][3] = {};   // as the body IK delivers it
    float rotation[kJoints][4] = {};   // w, x, y, z
    std::uint8_t buttons[2] = {};      // button bits of the first and second controller
    float analog[4] = {};              // first controller's two axes, then the second's
};
static_assert(std::is_trivially_copyable_v<BodyOutputFrame>);

} // namespace orv
