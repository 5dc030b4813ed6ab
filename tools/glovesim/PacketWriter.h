// Writes the glove's output to a non-blocking file descriptor (the pty master)
// the way a wireless glove loses data: when the host does not read, whole sample
// packets are dropped, never cut; replies are always kept whole. Main thread.
#pragma once

#include "GloveSimEngine.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace orv::glovesim {

class PacketWriter {
public:
    enum class Result { Done, Blocked, Error };

    // At most maxQueuedSamples samples wait behind the one being written.
    explicit PacketWriter(int fd, std::size_t maxQueuedSamples = 16);

    void enqueue(GloveSimEngine::OutputChunk chunk);
    // Writes until everything is out (Done), the fd is full (Blocked) or fails (Error, see lastErrno()).
    Result flush();
    bool wantsWrite() const { return m_offset < m_current.size() || !m_queue.empty(); }

    std::uint64_t droppedSamples() const { return m_dropped; }
    int lastErrno() const { return m_errno; }

private:
    int m_fd;
    std::size_t m_maxQueuedSamples;
    std::vector<std::uint8_t> m_current;   // started: finished before anything else
    std::size_t m_offset = 0;
    std::deque<GloveSimEngine::OutputChunk> m_queue;
    std::size_t m_queuedSamples = 0;
    std::uint64_t m_dropped = 0;
    int m_errno = 0;
};

} // namespace orv::glovesim
