/*
 * Queues chunks and writes them to m_fd in order, keeping the one in progress in m_current across
 * calls so a partial write resumes where it stopped.
 */
#include "PacketWriter.h"

#include <cerrno>
#include <unistd.h>

namespace orv::glovesim {

PacketWriter::PacketWriter(int fd, std::size_t maxQueuedSamples) : m_fd(fd), m_maxQueuedSamples(maxQueuedSamples) {}

void PacketWriter::enqueue(GloveSimEngine::OutputChunk chunk)
{
    // An empty chunk could make write() return 0, which flush() reports as an error.
    if (chunk.bytes.empty())
        return;
    if (chunk.sample)
        ++m_queuedSamples;
    m_queue.push_back(std::move(chunk));
    // Too far behind: drop the oldest waiting samples (the newest are worth more).
    for (auto it = m_queue.begin(); m_queuedSamples > m_maxQueuedSamples && it != m_queue.end();) {
        // Replies are stepped over and keep their order.
        if (it->sample) {
            it = m_queue.erase(it);
            --m_queuedSamples;
            ++m_dropped;
        } else {
            ++it;
        }
    }
}

PacketWriter::Result PacketWriter::flush()
{
    for (;;) {
        if (m_offset >= m_current.size()) {
            if (m_queue.empty())
                return Result::Done;
            // Once started, a sample no longer counts as waiting, and enqueue() can't drop it half
            // sent.
            if (m_queue.front().sample)
                --m_queuedSamples;
            m_current = std::move(m_queue.front().bytes);
            m_queue.pop_front();
            m_offset = 0;
        }
        const ssize_t n = ::write(m_fd, m_current.data() + m_offset, m_current.size() - m_offset);
        if (n > 0) {
            m_offset += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result::Blocked;
        // A return of 0 sets no errno, so EIO stands in.
        m_errno = n < 0 ? errno : EIO;
        return Result::Error;
    }
}

} // namespace orv::glovesim
