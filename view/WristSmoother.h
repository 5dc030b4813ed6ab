// Smoothing of each hand's forearm rotation for the wrist correction of the
// hand placement, stepped by the snapshots' host timestamps. GUI thread.
#pragma once

#include "HandId.h"
#include "OneEuroFilter.h"

#include <QString>

#include <cstdint>

namespace orv {

struct WristSmoothState {
    bool initialised = false;
    OneEuroState ch[4];
    std::int64_t lastTimestampNs = 0;
    float last[4] = {1.f, 0.f, 0.f, 0.f};
};

class WristSmoother {
public:
    // q and out w, x, y, z; t the snapshot's timestamp in nanoseconds. With
    // useForearm off (or level "none") the state restarts and out is the
    // identity (or q unfiltered).
    void smooth(int side, const QString& level, bool useForearm, const float q[4], std::int64_t t, float out[4]);
    void reset();
    const WristSmoothState& state(int side) const { return m_state[handFromInt(side)]; }

private:
    WristSmoothState m_state[2];
};

} // namespace orv
