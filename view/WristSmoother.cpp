/*
 * Filters each hand's forearm quaternion channel by channel and scales the result back to unit
 * length. The state per hand carries over between calls, so timestamps should rise from call to
 * call.
 */
#include "WristSmoother.h"

#include <algorithm>
#include <cmath>

namespace orv {

void WristSmoother::reset()
{
    m_state[0] = m_state[1] = WristSmoothState();
}

void WristSmoother::smooth(int side, const QString& level, bool useForearm, const float qIn[4], std::int64_t t,
                           float out[4])
{
    WristSmoothState& s = m_state[handFromInt(side)];
    // Dropping the state here makes filtering start afresh when it is switched on again.
    if (!useForearm || level == QLatin1String("none")) {
        s = WristSmoothState();
        if (useForearm) {
            std::copy(qIn, qIn + 4, out);
        } else {
            out[0] = 1.f;
            out[1] = out[2] = out[3] = 0.f;
        }
        return;
    }
    // A second call for the same frame gives the same answer.
    if (s.initialised && t == s.lastTimestampNs) {
        std::copy(s.last, s.last + 4, out);
        return;
    }
    float q[4] = {qIn[0], qIn[1], qIn[2], qIn[3]};
    // q and -q are the same rotation; without the flip the channels would be filtered through
    // zero.
    if (s.initialised && q[0] * s.last[0] + q[1] * s.last[1] + q[2] * s.last[2] + q[3] * s.last[3] < 0.f)
        for (float& c : q)
            c = -c;
    const float dt = (s.lastTimestampNs > 0 && s.lastTimestampNs < t) ? float(double(t - s.lastTimestampNs) * 1e-9) : 0.f;
    // Restarts from the raw input on the first call, when time runs backwards or after a gap: 30
    // ms is filtered, 200 ms is not.
    if (!s.initialised || dt <= 0.f || dt > 0.12f) {
        for (int k = 0; k < 4; ++k)
            s.ch[k] = {true, q[k], 0.f};
        s.initialised = true;
    } else {
        const OneEuroPreset p = oneEuroPreset(level);
        float n2 = 0.f;
        for (int k = 0; k < 4; ++k) {
            q[k] = OneEuroFilter::step(s.ch[k], p, q[k], dt);
            n2 += q[k] * q[k];
        }
        const float n = std::sqrt(n2);
        // Filtered channels can nearly cancel out, and dividing by that length would blow up.
        if (n <= 1e-12f) {
            q[0] = 1.f;
            q[1] = q[2] = q[3] = 0.f;
        } else {
            for (float& c : q)
                c /= n;
        }
    }
    s.lastTimestampNs = t;
    std::copy(q, q + 4, s.last);
    std::copy(q, q + 4, out);
}

} // namespace orv
