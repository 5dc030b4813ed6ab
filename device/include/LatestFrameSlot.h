// Newest-frame mailbox of one hand: a double buffer with a write counter, so
// one writer hands frames to any number of readers without locks or waiting.
// Written by that hand's single writer (worker thread live, GUI thread in
// playback); read from any thread. Only copies: no I/O, no logging.
#pragma once

#include "HandFrameSnapshot.h"
#include "HandId.h"

#include <atomic>
#include <cstdint>

namespace orv {

class LatestFrameSlot {
public:
    static constexpr int kReadAttempts = 3;

    LatestFrameSlot() = default;
    LatestFrameSlot(const LatestFrameSlot&) = delete;
    LatestFrameSlot& operator=(const LatestFrameSlot&) = delete;

    // Single writer only: fills the buffer readers are not pointed at, flips
    // to it, then bumps the sequence.
    void write(const HandFrameSnapshot& snap);

    // Copies the newest frame. Returns false when nothing was written since
    // the last reset, when the sequence still equals skipSeq (the caller has
    // it already; pass 0 to accept any), or when three copies in a row were
    // overtaken by the writer. On success outSeq (if given) gets the sequence.
    bool read(HandFrameSnapshot& out, std::int64_t* outSeq = nullptr, std::int64_t skipSeq = 0) const;

    // Number of writes since the last reset; 0 = nothing written.
    std::int64_t seq() const { return m_seq.load(std::memory_order_acquire); }

    // Back to "never written"; the buffers keep their content.
    void reset();

    // The slot of a hand in a left/right pair: 0 left, anything else right.
    static LatestFrameSlot& ofHand(LatestFrameSlot* pair, int hand) { return pair[handFromInt(hand)]; }
    static const LatestFrameSlot& ofHand(const LatestFrameSlot* pair, int hand) { return pair[handFromInt(hand)]; }

private:
    HandFrameSnapshot m_slots[2];
    std::atomic<std::int64_t> m_seq{0};
    std::atomic<std::uint8_t> m_newest{0};
};

} // namespace orv
