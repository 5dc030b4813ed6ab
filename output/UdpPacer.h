// Per-hand history and resampling of the paced UDP sender: takes new frames
// from the hands' frame slots and builds, for a target time 5 ms in the past,
// an interpolated, extrapolated or held frame. Also the tick deadline rule.
// Lives on the UDP send thread (not thread-safe); pure apart from its history.
#pragma once

#include "HandFrameSnapshot.h"
#include "LatestFrameSlot.h"

#include <cstdint>
#include <optional>

namespace orv {

struct PacedEntry {
    HandFrameSnapshot frame;
    std::int64_t arrivalNs = 0;   // steady-clock time of the tick that took the frame
};

// Frame between a and b at fraction f; every field not blended comes from b.
HandFrameSnapshot interpolateSnapshot(const HandFrameSnapshot& a, const HandFrameSnapshot& b, float f,
                                      std::int64_t targetNs);
// Frame a little after newest, continuing the motion from prev (speed capped).
HandFrameSnapshot extrapolateSnapshot(const PacedEntry& prev, const PacedEntry& newest, std::int64_t targetNs);

class UdpPacer {
public:
    static constexpr std::int64_t kRenderDelayNs = 5'000'000;
    static constexpr std::int64_t kSilenceNs = 100'000'000;
    static constexpr std::int64_t kMaxInterpolatedGapNs = 40'000'000;
    static constexpr std::int64_t kMaxExtrapolationNs = 5'000'000;
    static constexpr float kMaxExtrapolationSpeed = 2.0f;   // metres per second
    static constexpr int kHistory = 3;

    // Tick rule: when now has reached the deadline, move it on by one period
    // (or to now + period after a late tick, so no burst follows) and return
    // true (send this tick). Otherwise leave it and return false.
    static bool advanceDeadline(std::int64_t& deadlineNs, std::int64_t periodNs, std::int64_t nowNs);

    // Empties both histories and forgets the last slot sequences.
    void reset();

    // Reads the hand's slot (lock-free, up to three attempts) and takes the
    // frame when its sequence is new. Returns true when a frame was taken.
    bool intake(int hand, const LatestFrameSlot& slot, std::int64_t nowNs);
    // Takes a frame directly (what intake does after a good read).
    void take(int hand, const HandFrameSnapshot& frame, std::int64_t seq, std::int64_t nowNs);

    // The frame to send for the hand at this tick (timestampNs = now − 5 ms),
    // or nothing when the history is empty or the hand fell silent (> 100 ms,
    // which also empties its history).
    std::optional<HandFrameSnapshot> output(int hand, std::int64_t nowNs);

    int count(int hand) const { return m_hands[index(hand)].count; }

private:
    struct HandHistory {
        PacedEntry entries[kHistory];
        int writeIndex = 0;
        int count = 0;
        std::int64_t lastSeq = 0;
        std::int64_t lastArrivalNs = 0;

        const PacedEntry& at(int fromOldest) const
        {
            return entries[(writeIndex - count + fromOldest + 2 * kHistory) % kHistory];
        }
    };

    static int index(int hand) { return handFromInt(hand); }

    HandHistory m_hands[2];
};

} // namespace orv
