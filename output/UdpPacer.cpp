/*
 * Keeps the last three frames of each hand, stamped with the time they were taken, and rebuilds a
 * frame for a moment slightly in the past. intake passes a slot's new frame to take, which stores
 * it; output then looks where the target time falls among the arrival times and blends two frames,
 * continues the last motion or holds one frame. The frames' own timestamps play no part in that
 * choice and are overwritten with the target.
 */
#include "UdpPacer.h"

#include "OutputFrame.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

void lerp3(float out[3], const float a[3], const float b[3], float f)
{
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + (b[k] - a[k]) * f;
}

void setQuat(float out[4], const QuatF& q)
{
    for (int k = 0; k < 4; ++k)
        out[k] = q[k];
}

void copy3(float out[3], const float in[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = in[k];
}

void copy4(float out[4], const float in[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = in[k];
}

// newest + v·e with v the velocity from prev to newest over d seconds, its
// length capped at the extrapolation speed limit.
void extrapolatePosition(float out[3], const float prev[3], const float newest[3], float d, float e)
{
    float v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = (newest[k] - prev[k]) / d;
    const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Scaling the whole vector keeps the direction of motion: at 4 m/s all three components are
    // halved.
    if (speed > UdpPacer::kMaxExtrapolationSpeed && speed > 1e-6f) {
        const float scale = UdpPacer::kMaxExtrapolationSpeed / speed;
        for (float& c : v)
            c *= scale;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = newest[k] + v[k] * e;
}

} // namespace

HandFrameSnapshot interpolateSnapshot(const HandFrameSnapshot& a, const HandFrameSnapshot& b, float f,
                                      std::int64_t targetNs)
{
    HandFrameSnapshot r = b;
    r.timestampNs = targetNs;
    for (int i = 0; i < 6; ++i) {
        if (a.sensorValid[i] && b.sensorValid[i]) {
            lerp3(r.sensorPos[i], a.sensorPos[i], b.sensorPos[i], f);
            setQuat(r.sensorQuat[i], math::quatSlerp(a.sensorQuat[i], b.sensorQuat[i], f));
            r.sensorValid[i] = 1;
        } else if (a.sensorValid[i]) {
            // r started as b, whose sensor is not valid here, so a's pose and validity have to be
            // brought over.
            copy3(r.sensorPos[i], a.sensorPos[i]);
            copy4(r.sensorQuat[i], a.sensorQuat[i]);
            r.sensorValid[i] = 1;
        }
        // Only b valid or neither: b's pose and validity, already in r.
    }
    // Joints have no fallback to a: unless both frames have them, r keeps b's joints and b's
    // ikValid.
    if (a.ikValid && b.ikValid) {
        for (int j = 0; j < 21; ++j) {
            lerp3(r.jointPos[j], a.jointPos[j], b.jointPos[j], f);
            setQuat(r.jointQuat[j], math::quatSlerp(a.jointQuat[j], b.jointQuat[j], f));
        }
        r.ikValid = 1;
    }
    return r;
}

HandFrameSnapshot extrapolateSnapshot(const PacedEntry& prev, const PacedEntry& newest, std::int64_t targetNs)
{
    HandFrameSnapshot r = newest.frame;
    r.timestampNs = targetNs;
    const std::int64_t baseNs = newest.arrivalNs - prev.arrivalNs;
    const float d = float(baseNs) * 1e-9f;
    const float e = float(targetNs - newest.arrivalNs) * 1e-9f;
    // Without a usable time base the velocity would divide by zero or explode, so newest goes out
    // unchanged apart from its timestamp.
    if (baseNs <= 0 || d < 1e-6f || e <= 0.f)
        return r;
    const float f = e / d;
    // Slerp runs from prev (0) to newest (1), so a value above 1 continues the turn, by at most
    // half of the last step. With frames 10 ms apart and a target 3 ms past newest, f is 0.3 and
    // rotT 1.3; with frames 4 ms apart f is 0.75 and rotT stops at 1.5.
    const float rotT = 1.f + std::min(f, 0.5f);
    const HandFrameSnapshot& p = prev.frame;
    const HandFrameSnapshot& n = newest.frame;
    for (int i = 0; i < 6; ++i) {
        if (!(p.sensorValid[i] && n.sensorValid[i]))
            continue;
        extrapolatePosition(r.sensorPos[i], p.sensorPos[i], n.sensorPos[i], d, e);
        setQuat(r.sensorQuat[i], math::quatSlerp(p.sensorQuat[i], n.sensorQuat[i], rotT));
        r.sensorValid[i] = 1;
    }
    if (p.ikValid && n.ikValid) {
        r.ikValid = 1;
        for (int j = 0; j < 21; ++j) {
            extrapolatePosition(r.jointPos[j], p.jointPos[j], n.jointPos[j], d, e);
            setQuat(r.jointQuat[j], math::quatSlerp(p.jointQuat[j], n.jointQuat[j], rotT));
        }
    }
    return r;
}

bool UdpPacer::advanceDeadline(std::int64_t& deadlineNs, std::int64_t periodNs, std::int64_t nowNs)
{
    if (nowNs < deadlineNs)
        return false;
    deadlineNs += periodNs;
    // With a deadline of 100 and a period of 10, a tick at 104 gives 110 and keeps the grid; a
    // tick at 125 would leave 110 in the past, so the next deadline becomes 135.
    if (deadlineNs <= nowNs)
        deadlineNs = nowNs + periodNs;
    return true;
}

void UdpPacer::reset()
{
    for (HandHistory& h : m_hands) {
        h.writeIndex = 0;
        h.count = 0;
        h.lastSeq = 0;
        h.lastArrivalNs = 0;
    }
}

bool UdpPacer::intake(int hand, const LatestFrameSlot& slot, std::int64_t nowNs)
{
    HandHistory& h = m_hands[index(hand)];
    const std::int64_t s = slot.seq();
    // Sequence 0 counts as nothing to take; a repeated sequence is a frame already in the history.
    if (s == 0 || s == h.lastSeq)
        return false;
    HandFrameSnapshot frame;
    std::int64_t seq = 0;
    if (!slot.read(frame, &seq, h.lastSeq))
        return false;
    take(hand, frame, seq, nowNs);
    return true;
}

void UdpPacer::take(int hand, const HandFrameSnapshot& frame, std::int64_t seq, std::int64_t nowNs)
{
    HandHistory& h = m_hands[index(hand)];
    h.lastSeq = seq;
    h.lastArrivalNs = nowNs;
    h.entries[h.writeIndex] = PacedEntry{frame, nowNs};
    h.writeIndex = (h.writeIndex + 1) % kHistory;
    h.count = std::min(h.count + 1, kHistory);
}

std::optional<HandFrameSnapshot> UdpPacer::output(int hand, std::int64_t nowNs)
{
    HandHistory& h = m_hands[index(hand)];
    if (h.lastArrivalNs > 0 && nowNs - h.lastArrivalNs > kSilenceNs) {
        // lastSeq is kept, so the old frame still in the slot is not taken again as new. Clearing
        // lastArrivalNs switches this check off until the next take.
        h.writeIndex = 0;
        h.count = 0;
        h.lastArrivalNs = 0;
        return std::nullopt;
    }
    if (h.count == 0)
        return std::nullopt;

    const std::int64_t target = nowNs - kRenderDelayNs;
    auto held = [target](const PacedEntry& e) {
        HandFrameSnapshot r = e.frame;
        r.timestampNs = target;
        return r;
    };
    if (h.count == 1)
        return held(h.at(0));

    const PacedEntry& oldest = h.at(0);
    const PacedEntry& newest = h.at(h.count - 1);
    if (target <= oldest.arrivalNs)
        return held(oldest);
    if (target >= newest.arrivalNs) {
        // As the target lags by 5 ms, a newest frame aged 5 to 10 ms is extrapolated, and an older
        // one is held until the silence limit.
        if (target - newest.arrivalNs > kMaxExtrapolationNs)
            return held(newest);
        return extrapolateSnapshot(h.at(h.count - 2), newest, target);
    }
    for (int i = 0; i + 1 < h.count; ++i) {
        const PacedEntry& a = h.at(i);
        const PacedEntry& b = h.at(i + 1);
        if (a.arrivalNs <= target && target <= b.arrivalNs) {
            const std::int64_t gap = b.arrivalNs - a.arrivalNs;
            // Across a gap over 40 ms the output jumps to b instead of drifting slowly between two
            // distant poses; the zero check also protects the division.
            if (gap <= 0 || gap > kMaxInterpolatedGapNs)
                return held(b);
            // Arrivals at 0 and 10 ms with now at 12 ms put the target at 7 ms, so f is 0.7.
            const float f = float(double(target - a.arrivalNs) / double(gap));
            return interpolateSnapshot(a.frame, b.frame, f, target);
        }
    }
    // Not reached while arrival times ascend, since some neighbouring pair then encloses the
    // target.
    return held(newest);
}

} // namespace orv
