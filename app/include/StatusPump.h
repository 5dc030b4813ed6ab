// Turns new frames in the two frame slots into status publications at most
// every 50 ms per hand, waking the GUI thread at most once per burst.
// arm() runs on the hand worker threads; everything else on the GUI thread.
// Intervals are on an injectable steady clock (milliseconds).
#pragma once

#include "HandFrameSnapshot.h"
#include "LatestFrameSlot.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace orv {

class StatusPump {
public:
    static constexpr std::int64_t kEmitIntervalMs = 50;
    static constexpr std::int64_t kRecordSyncIntervalMs = 100;
    static constexpr int kNoRearm = -1;

    using Clock = std::function<std::int64_t()>;   // steady milliseconds
    static std::int64_t steadyNowMs();

    explicit StatusPump(const LatestFrameSlot* leftRightPair, Clock clock = steadyNowMs);

    // Worker thread, after a slot write: true when no pass is pending yet, so
    // the caller must ask for one (the flag is then set).
    bool arm();
    // Forgets the published sequences and the pending flag (session start/stop).
    void reset();
    // Forgets only the published sequences (the slots were reset).
    void resetSequences();
    // Clears only the pending flag (a timer that fires during playback).
    void clearPending();
    bool isPending() const;

    // One pass. throttle: wait 50 ms between a hand's passes. publish gets
    // every consistent new copy. Returns the interval to re-arm with (0 or 50),
    // or kNoRearm when the pump went idle; the pending flag follows it.
    int pass(bool throttle, const std::function<void(const HandFrameSnapshot&)>& publish);

    // The 50 ms rule of one hand's status publication, measured from its last
    // one (also of an earlier session); true records now as the last.
    bool takeEmitTurn(int hand);
    // The 100 ms rule of the recording-progress poll.
    bool takeRecordSyncTurn();

    std::int64_t now() const { return m_clock(); }

private:
    bool unseenLocked() const;

    const LatestFrameSlot* m_slots;
    Clock m_clock;
    mutable std::mutex m_mutex;   // guards m_pending and its re-check
    bool m_pending = false;
    std::int64_t m_lastSeq[2] = {0, 0};
    // Last publication per hand; "never" is far enough back for any clock.
    static constexpr std::int64_t kNever = INT64_MIN / 2;
    std::int64_t m_lastEmitMs[2] = {kNever, kNever};
    std::int64_t m_lastRecordSyncMs = kNever;
};

} // namespace orv
