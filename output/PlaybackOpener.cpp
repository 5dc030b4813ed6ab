/*
 * Opens a session on a separate thread and hands the finished reader over on the opener's own
 * thread. Thread and opener share a Job, and progress, notes and results travel back as queued
 * calls. A cancelled or abandoned run is parked: its job loses its owner, and its thread is joined
 * once done or, at destruction, detached. The other members are used on the opener's thread only,
 * so they need no lock.
 */
#include "PlaybackOpener.h"

#include "BvhTakeRecovery.h"
#include "OutputLog.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv {

namespace {
// How long an abandon or the destructor waits for an open thread.
constexpr int kJoinWaitMs = 2000;
}

// What an open thread shares with its opener; outlives the opener when the
// thread is parked.
struct PlaybackOpener::Job {
    // Atomic because the open thread polls it, without the mutex, at each progress call.
    std::atomic<bool> cancel{false};
    std::unique_ptr<CsvSessionReader> reader = std::make_unique<CsvSessionReader>();
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;                 // under mutex
    PlaybackOpener* owner = nullptr;   // under mutex; null once parked

    PlaybackOpener* currentOwner()
    {
        std::lock_guard lock(mutex);
        return owner;
    }
    template <class F>
    void post(F&& fn)
    {
        // Held across the post, so park() cannot clear the owner between the test and the call.
        // The call is queued and never runs under this lock.
        std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, std::forward<F>(fn), Qt::QueuedConnection);
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        doneChanged.notify_all();
    }
    // Returns at once if the job is already done, so 0 ms works as a plain query.
    bool waitDone(int ms)
    {
        std::unique_lock lock(mutex);
        return doneChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

PlaybackOpener::PlaybackOpener(QObject* parent) : QObject(parent) {}

// May block for up to kJoinWaitMs in abandon(); threads still busy after that are let go.
PlaybackOpener::~PlaybackOpener()
{
    abandon();
    releaseParked();
}

bool PlaybackOpener::start(const QString& folder)
{
    if (m_running)
        return false;
    // Collects parked threads that have already finished, without waiting for the others.
    reapParked(0);
    auto job = std::make_shared<Job>();
    job->owner = this;
    m_reader.reset();
    m_folder = folder;
    m_running = true;
    // Makes a cancel report still queued from an earlier run recognisable as stale.
    ++m_generation;
    m_current.job = job;
    // Captures the job and folder by value and not this, because the thread may outlive the
    // opener.
    m_current.thread = std::thread([job, folder] {
        int lastPermille = -1;
        QString error;
        const Job* id = job.get();
        // A BVH take the program was killed in is finished first.
        const QStringList notes = QFileInfo(folder).isDir() ? recoverBvhSession(folder) : QStringList();
        if (PlaybackOpener* owner = job->currentOwner(); owner && !notes.isEmpty()) {
            job->post([owner, id, notes] {
                // By the time this runs, the run may have been parked or replaced; its notes are
                // then dropped.
                if (owner->m_current.job.get() == id && owner->m_running) {
                    for (const QString& line : notes)
                        emit owner->note(line);
                }
            });
        }
        const bool ok = job->reader->open(folder, &error, [&](std::int64_t done, std::int64_t total) {
            // One report per thousandth is plenty for a progress bar.
            const int permille = total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total) : 1000;
            // With a total of 2000, done values 500 and 501 both give 250, so the second is not
            // posted. An unknown total of 0 counts as 1000.
            if (permille != lastPermille) {
                lastPermille = permille;
                if (PlaybackOpener* owner = job->currentOwner()) {
                    job->post([owner, id, done, total] {
                        if (owner->m_current.job.get() == id && owner->m_running)
                            emit owner->progress(done, total);
                    });
                }
            }
            return !job->cancel.load();
        });
        // Its reader is handed over only through onDone, on the opener's thread.
        if (PlaybackOpener* owner = job->currentOwner())
            job->post([owner, id, ok, error] { owner->onDone(id, ok, error); });
        // Comes after the result is posted, so onDone may run first and has to wait for it.
        job->finish();
    });
    return true;
}

void PlaybackOpener::cancel()
{
    if (!m_running || !m_current.job)
        return;
    // The thread is not waited for: it may be stuck in a read that never ends.
    m_current.job->cancel.store(true);
    park(std::move(m_current));
    // m_running stays true until the queued report below runs, so start() is refused until
    // finished has gone out.
    m_current = Run{};
    const quint64 generation = m_generation;
    const QString why = CsvSessionReader::cancelledText(m_folder);
    QMetaObject::invokeMethod(
        this,
        [this, generation, why] {
            // An abandon() in between has raised the generation, and this report must not end a
            // newer run.
            if (generation != m_generation || !m_running)
                return;
            m_running = false;
            emit finished(false, why);
        },
        Qt::QueuedConnection);
}

// Emits nothing: the caller reports the end itself. Raising the generation also silences a cancel
// report still in the queue.
void PlaybackOpener::abandon()
{
    ++m_generation;
    m_running = false;
    m_reader.reset();
    if (!m_current.job)
        return;
    m_current.job->cancel.store(true);
    park(std::move(m_current));
    m_current = Run{};
    reapParked(kJoinWaitMs);
}

void PlaybackOpener::park(Run run)
{
    {
        std::lock_guard lock(run.job->mutex);
        // Stops further posts; those already queued fail the check against m_current.
        run.job->owner = nullptr;
    }
    m_parked.push_back(std::move(run));
}

void PlaybackOpener::reapParked(int ms)
{
    // One deadline for all parked runs: if the first takes 1500 of 2000 ms, 500 remain for the
    // rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<Run> busy;
    for (Run& run : m_parked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (run.job->waitDone(int(std::max<std::int64_t>(0, left.count()))))
            run.thread.join();
        else
            busy.push_back(std::move(run));
    }
    m_parked = std::move(busy);
}

void PlaybackOpener::releaseParked()
{
    for (Run& run : m_parked) {
        qCWarning(lcOutput, "playback open thread still busy; it finishes on its own");
        // Destroying a std::thread that is still joinable would terminate the program. The thread
        // keeps its job alive through its own shared pointer.
        run.thread.detach();
    }
    m_parked.clear();
}

void PlaybackOpener::onDone(const Job* job, bool ok, const QString& error)
{
    // Drops the result of a run that was cancelled or abandoned after posting it.
    if (m_current.job.get() != job || !m_running)
        return;
    // Its last act was posting this.
    Run run = std::move(m_current);
    m_current = Run{};
    run.job->waitDone(kJoinWaitMs);
    run.thread.join();
    m_running = false;
    QString why = error;
    if (ok && run.job->cancel.load()) {
        run.job->reader->close();
        ok = false;
        why = CsvSessionReader::cancelledText(m_folder);
    }
    if (ok)
        m_reader = std::move(run.job->reader);
    // Emitted last, with m_running already false, so a receiver can take the reader or start
    // another open right away.
    emit finished(ok, why);
}

} // namespace orv
