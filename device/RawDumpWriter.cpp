/*
 * Moves bytes to disk without making the producer wait for the disk: push() appends chunks to a
 * queue, and run() takes them off on its own thread and writes them with m_mutex released. One
 * condition variable carries the open result, new data, the stop request and the end, each backed
 * by state under m_mutex. start() creates the object and its thread together; after a stop request
 * run() empties the queue before closing, unless a write fails.
 */
#include "RawDumpWriter.h"

#include <QFile>

#include <chrono>

namespace orv {

using SteadyClock = std::chrono::steady_clock;

RawDumpWriter::RawDumpWriter(const QString& path, Log log) : m_path(path), m_log(std::move(log)) {}

RawDumpWriter::~RawDumpWriter()
{
    // Destroying a std::thread that is still joinable terminates the program; stopAndWait() may
    // already have joined or detached it.
    if (m_thread.joinable()) {
        // The writer thread itself may drop the last reference.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

std::shared_ptr<RawDumpWriter> RawDumpWriter::start(const QString& path, Log log, int openWaitMs)
{
    std::shared_ptr<RawDumpWriter> self(new RawDumpWriter(path, std::move(log)));
    {
        // Set before the thread exists: run() clears m_active when the open fails, and setting it
        // later could undo that.
        std::lock_guard lock(self->m_mutex);
        self->m_active = true;
    }
    // The thread holds its own reference: the state outlives a detached writer.
    self->m_thread = std::thread([keep = self] { keep->run(); });
    bool opened = false;
    {
        std::unique_lock lock(self->m_mutex);
        self->m_cv.wait_for(lock, std::chrono::milliseconds(openWaitMs),
                            [&] { return self->m_openResult != 0 || self->m_stopRequested; });
        // A time-out leaves the result at 0 and counts as a failure like -1. The stop below waits
        // anew, so a stuck open can hold the caller for about twice openWaitMs, 4000 ms by
        // default.
        opened = self->m_openResult == 1;
    }
    if (!opened) {
        {
            std::lock_guard lock(self->m_logMutex);
            self->m_log = nullptr;   // the caller reports the failure itself
        }
        self->stopAndWait(openWaitMs);
        return nullptr;
    }
    return self;
}

void RawDumpWriter::push(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_active)
            return;
        m_queue.emplace_back(data, size);
        m_queuedBytes += size;
        // With 64 chunks of 1 MiB queued the sum equals the limit; a 65th makes it 65 MiB and the
        // oldest is dropped. A single chunk above the limit pushes out everything, itself
        // included.
        while (m_queuedBytes > kQueueLimitBytes && !m_queue.empty()) {
            m_queuedBytes -= m_queue.front().size();
            m_droppedBytes += static_cast<std::uint64_t>(m_queue.front().size());
            m_queue.pop_front();
        }
    }
    // start() and stopAndWait() wait on the same variable, so waking just one waiter could miss
    // the writer.
    m_cv.notify_all();
}

void RawDumpWriter::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_active = false;
        m_stopRequested = true;
    }
    m_cv.notify_all();
}

bool RawDumpWriter::stopAndWait(int timeoutMs)
{
    requestStop();
    bool ended = false;
    {
        std::unique_lock lock(m_mutex);
        ended = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_finished; });
    }
    if (!ended) {
        {
            std::lock_guard lock(m_logMutex);
            m_log = nullptr;
        }
        if (m_thread.joinable())
            m_thread.detach();
        return false;
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    // A failed write ends run() with chunks still queued; they are discarded here.
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_queuedBytes = 0;
    return true;
}

bool RawDumpWriter::isActive() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

std::uint64_t RawDumpWriter::droppedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_droppedBytes;
}

// The sink runs with m_logMutex held, so it must not call stopAndWait(), which may lock the same
// mutex.
void RawDumpWriter::report(const QString& text)
{
    std::lock_guard lock(m_logMutex);
    if (m_log)
        m_log(text);
}

void RawDumpWriter::run()
{
    QFile file(m_path);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    {
        std::lock_guard lock(m_mutex);
        m_openResult = opened ? 1 : -1;
        if (!opened)
            m_active = false;
    }
    m_cv.notify_all();

    if (opened) {
        auto lastFlush = SteadyClock::now();
        const auto flushInterval = std::chrono::milliseconds(kFlushIntervalMs);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait_until(lock, SteadyClock::now() + flushInterval,
                            [&] { return !m_queue.empty() || m_stopRequested; });
            QByteArray chunk;
            // Data is taken before the stop test, so chunks queued before requestStop() are still
            // written. On a plain time-out the chunk stays empty and only the flush check runs.
            if (!m_queue.empty()) {
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
                m_queuedBytes -= chunk.size();
            } else if (m_stopRequested && !m_active) {
                break;
            }
            lock.unlock();
            bool shortWrite = false;
            if (!chunk.isEmpty())
                shortWrite = file.write(chunk) != chunk.size();
            if (SteadyClock::now() - lastFlush >= flushInterval) {
                file.flush();
                lastFlush = SteadyClock::now();
            }
            lock.lock();
            if (shortWrite) {
                // Makes later push() calls return without queueing, as nobody takes chunks off any
                // more.
                m_active = false;
                break;
            }
        }
        lock.unlock();
        file.flush();
        file.close();
        report(QStringLiteral("原始数据已保存: %1").arg(m_path));
    }
    {
        // Set last, so a true result from stopAndWait() means the file is closed and the report
        // made.
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_cv.notify_all();
}

} // namespace orv
