// One raw serial dump: a bounded queue of byte chunks filled by the hand worker
// thread and a writer thread of its own that appends them to the dump file.
// Each dump owns all its state; a writer that does not end in time is let go
// with its state (shared with its thread), so nothing it uses is freed or
// handed to the next dump while it still runs.
// push() runs on the hand worker thread; the writer on its own thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orv {

class RawDumpWriter : public std::enable_shared_from_this<RawDumpWriter> {
public:
    using Log = std::function<void(const QString&)>;
    static constexpr std::int64_t kQueueLimitBytes = 64ll * 1024 * 1024;
    static constexpr int kOpenWaitMs = 2000;
    static constexpr int kFlushIntervalMs = 500;

    // Starts the writer and waits (up to openWaitMs) until it opened the file.
    // Null when it could not; log then got nothing (the caller reports).
    static std::shared_ptr<RawDumpWriter> start(const QString& path, Log log, int openWaitMs = kOpenWaitMs);
    ~RawDumpWriter();
    RawDumpWriter(const RawDumpWriter&) = delete;
    RawDumpWriter& operator=(const RawDumpWriter&) = delete;

    // Queues a copy while the dump is active; drops the oldest chunks above the limit.
    void push(const char* data, qsizetype size);
    // Ends queueing; the writer drains what is queued, closes and reports.
    void requestStop();
    // requestStop, then waits for the writer. False on time-out: the writer is
    // detached (it keeps its own state) and will report nothing more.
    bool stopAndWait(int timeoutMs);

    bool isActive() const;
    QString path() const { return m_path; }
    std::uint64_t droppedBytes() const;

private:
    RawDumpWriter(const QString& path, Log log);
    void run();
    void report(const QString& text);

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<QByteArray> m_queue;
    std::int64_t m_queuedBytes = 0;
    std::uint64_t m_droppedBytes = 0;
    bool m_active = false;
    bool m_stopRequested = false;
    int m_openResult = 0;          // 0 waiting, 1 opened, -1 failed
    bool m_finished = false;

    std::mutex m_logMutex;         // held while reporting, so a detach waits for a report in flight
    Log m_log;
    std::thread m_thread;
};

} // namespace orv
