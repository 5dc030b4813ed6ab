// The writer thread of a recorder and the state it shares with its service:
// frame queue, recording flag, counters and the way back to the GUI thread.
// The state is shared, not owned by the service, so a writer that outlives its
// service (still finishing a long take at exit) keeps valid state and simply
// stops reporting. Created and driven on the GUI thread; the body runs on the
// writer thread.
#pragma once

#include "RecorderQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orv {

struct RecorderShared {
    RecorderQueue queue;
    std::atomic<bool> recording{false};     // the writer has its output open and takes frames
    std::atomic<bool> writerRunning{false}; // set by start, cleared on the GUI thread at the end
    std::atomic<int> count{0};              // rows or frames written
    std::atomic<int> coordMode{1};

    // Queues fn onto the owner's (GUI) thread; dropped once the owner is gone.
    template <class F>
    void post(F&& fn)
    {
        std::lock_guard lock(m_ownerMutex);
        if (m_owner)
            QMetaObject::invokeMethod(m_owner, std::forward<F>(fn), Qt::QueuedConnection);
    }

private:
    friend class RecorderWriterThread;
    std::mutex m_ownerMutex;
    QObject* m_owner = nullptr;
};

class RecorderWriterThread {
public:
    explicit RecorderWriterThread(QObject* owner);
    // As shutdown(3000).
    ~RecorderWriterThread();

    RecorderShared& shared() { return *m_shared; }
    // For other threads of the recorder that must outlive it safely.
    std::shared_ptr<RecorderShared> sharedState() const { return m_shared; }
    const RecorderShared& shared() const { return *m_shared; }

    // Starts a new thread running body with the shared state. False when the
    // previous thread of this recorder still runs after a short wait.
    bool start(std::function<void(RecorderShared&)> body);
    bool isRunning() const;

    // recording = false, stop flag set, writer woken.
    void requestStop();
    // requestStop() and a bounded wait; true when no thread runs any more.
    bool stopAndWait(int ms);

    // Stop and wait up to ms; a thread still running after that is left to
    // finish on its own with the shared state and no owner to report to.
    void shutdown(int ms);

private:
    std::shared_ptr<RecorderShared> m_shared;
    QPointer<QThread> m_thread;
};

} // namespace orv
