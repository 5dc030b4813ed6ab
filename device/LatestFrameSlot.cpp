#include "LatestFrameSlot.h"

namespace orv {

void LatestFrameSlot::write(const HandFrameSnapshot& snap)
{
    const std::uint8_t i = m_newest.load(std::memory_order_relaxed) ^ 1u;
    m_slots[i] = snap;
    m_newest.store(i, std::memory_order_release);
    // The copy and the flip must be visible before the new sequence.
    m_seq.fetch_add(1, std::memory_order_seq_cst);
}

// The copy may overlap a write into the same buffer (a reader that fell two
// writes behind); the second sequence load throws such a copy away. That
// overlap is by design, so tests/tsan.supp names this function and write().
bool LatestFrameSlot::read(HandFrameSnapshot& out, std::int64_t* outSeq, std::int64_t skipSeq) const
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::int64_t s1 = m_seq.load(std::memory_order_acquire);
        if (s1 == 0 || (skipSeq != 0 && s1 == skipSeq))
            return false;
        const std::uint8_t i = m_newest.load(std::memory_order_acquire);
        out = m_slots[i];
        // Keep the copy ahead of the second sequence read.
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::int64_t s2 = m_seq.load(std::memory_order_relaxed);
        if (s1 == s2) {
            if (outSeq)
                *outSeq = s1;
            return true;
        }
    }
    return false;
}

void LatestFrameSlot::reset()
{
    m_seq.store(0, std::memory_order_seq_cst);
    m_newest.store(0, std::memory_order_release);
}

} // namespace orv
