#include "RecorderWriterThread.h"

#include "OutputLog.h"

namespace orv {

RecorderWriterThread::RecorderWriterThread(QObject* owner)
    : m_shared(std::make_shared<RecorderShared>())
{
    m_shared->m_owner = owner;
}

RecorderWriterThread::~RecorderWriterThread()
{
    shutdown(3000);
}

bool RecorderWriterThread::start(std::function<void(RecorderShared&)> body)
{
    // The previous writer has already reported its end when a new start can
    // come; give it a moment to leave its thread.
    if (isRunning() && !m_thread->wait(QDeadlineTimer(1000)))
        return false;
    std::shared_ptr<RecorderShared> shared = m_shared;
    QThread* thread = QThread::create([shared, body = std::move(body)] { body(*shared); });
    // The thread object lives on the GUI thread and is freed there once its
    // run has ended; never while it runs.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    thread->start(QThread::InheritPriority);
    return true;
}

bool RecorderWriterThread::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void RecorderWriterThread::requestStop()
{
    m_shared->recording.store(false);
    m_shared->queue.requestStop();
}

bool RecorderWriterThread::stopAndWait(int ms)
{
    requestStop();
    if (!m_thread)
        return true;
    if (m_thread->isRunning())
        m_thread->wait(QDeadlineTimer(ms < 0 ? 0 : ms));
    return !m_thread || m_thread->isFinished() || !m_thread->isRunning();
}

void RecorderWriterThread::shutdown(int ms)
{
    const bool stopped = stopAndWait(ms);
    {
        std::lock_guard lock(m_shared->m_ownerMutex);
        m_shared->m_owner = nullptr;
    }
    if (!stopped)
        qCWarning(lcOutput, "recorder writer still busy after %d ms; it finishes on its own", ms);
}

} // namespace orv
