// What cuts the glove link's waits short: a stop asked for on another thread
// (the session manager sets the worker's cancel flag) and a line that hung up,
// which the waits notice themselves. Every wait of the link looks at both every
// few milliseconds; once either has happened, later exchanges return at once.
// Lives on the hand worker's thread with the port; only the flag is shared.
#pragma once

#include <atomic>

namespace orv {

class LinkAbort {
public:
    explicit LinkAbort(const std::atomic<bool>* stop = nullptr) : m_stop(stop) {}

    bool stopRequested() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    bool lineLost() const { return m_lineLost; }
    bool aborted() const { return m_lineLost || stopRequested(); }
    void noteLineLost() { m_lineLost = true; }

private:
    const std::atomic<bool>* m_stop;
    bool m_lineLost = false;
};

} // namespace orv
