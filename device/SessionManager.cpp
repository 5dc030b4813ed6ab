/*
 * Runs at most one worker per slot, each on its own thread, in slots 0 and 1. startHand() stops
 * the slot's old run, then builds and wires a worker and thread before starting them; stopSlot()
 * empties the slot, cancels and waits. A thread that outlasts the wait becomes a zombie, and its
 * port is refused until that thread ends. Worker and thread are deleted by the clean-up that
 * wireRun() queues on the application object; it shares ownership of slots and zombies, so it can
 * run after the manager is gone.
 */
#include "SessionManager.h"

#include "HandWorker.h"

#include <QCoreApplication>
#include <QThread>

namespace orv {
namespace {
constexpr unsigned long kThreadExitWaitMs = 5000;
}

SessionManager::SessionManager(LogSink log)
    : m_log(std::move(log)), m_slots(std::make_shared<Slots>()), m_zombies(std::make_shared<Zombies>())
{
}

SessionManager::~SessionManager() { stopAll(); }

void SessionManager::log(const QString& text) const
{
    if (m_log)
        m_log(text);
}

// Looks at zombies only, not at active slots; a zombie whose thread has ended no longer counts,
// even before it is purged.
bool SessionManager::isPortBusy(const QString& port) const
{
    if (port.isEmpty())
        return false;
    for (const ZombiePort& z : *m_zombies)
        if (z.port == port && z.thread && z.thread->isRunning())
            return true;
    return false;
}

void SessionManager::purgeZombies()
{
    m_zombies->removeIf([](const ZombiePort& z) { return !z.thread || !z.thread->isRunning(); });
}

int SessionManager::activeCount() const
{
    int n = 0;
    for (const HandSlot& s : *m_slots)
        n += s.active ? 1 : 0;
    return n;
}

// The pointer is borrowed: the run's clean-up deletes the worker after its thread has ended.
HandWorker* SessionManager::worker(int hand) const
{
    const HandId wanted = handFromInt(hand);
    for (const HandSlot& s : *m_slots)
        if (s.active && s.worker && s.worker->hand() == wanted)
            return s.worker;
    return nullptr;
}

// Empties the slot without cancelling or waiting. The run's clean-up holds its own pointers and
// still deletes worker and thread.
void SessionManager::releaseSlot(int index)
{
    if (index < 0 || index > 1)
        return;
    HandSlot& s = (*m_slots)[index];
    if (!s.active)
        return;
    s.worker = nullptr;
    s.thread = nullptr;
    s.port.clear();
    s.active = 0;
}

bool SessionManager::startHand(int hand, const QString& port, int baud, const OnCreated& onCreated)
{
    const QString refusal = QStringLiteral("[err] 端口 %1 仍被未退出的旧会话占用，拒绝启动").arg(port);
    purgeZombies();
    if (isPortBusy(port)) {
        log(refusal);
        return false;
    }
    const int index = handFromInt(hand);
    stopSlot(index);
    // The stop may have timed out and made the old port a zombie, so the test is repeated: a
    // restart on that same port is then refused, with the old run already out of the slot.
    purgeZombies();
    if (isPortBusy(port)) {
        log(refusal);
        return false;
    }

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("HandWorkerThread"));
    // Created without a parent, since Qt does not move an object that has one to another thread.
    auto* worker = new HandWorker(handFromInt(hand));
    worker->moveToThread(thread);

    HandSlot& s = (*m_slots)[index];
    // If this makes the generation 5, a late clean-up of run 4 sees the mismatch and leaves the
    // slot alone, yet still deletes its own worker and thread.
    ++s.generation;
    s.thread = thread;
    s.worker = worker;
    s.port = port;
    s.active = 1;
    wireRun(index, s.generation, worker, thread);

    // Called before the thread starts, so connections made here miss nothing that start() emits.
    if (onCreated)
        onCreated(worker, index);
    QObject::connect(thread, &QThread::started, worker, [worker, port, baud] { worker->start(port, baud); });
    thread->start(QThread::InheritPriority);
    return true;
}

void SessionManager::wireRun(int index, std::uint64_t generation, HandWorker* worker, QThread* thread)
{
    QObject::connect(worker, &HandWorker::finished, thread, &QThread::quit);

    std::shared_ptr<Slots> slotsRef = m_slots;
    std::shared_ptr<Zombies> zombiesRef = m_zombies;
    QPointer<HandWorker> workerGuard(worker);
    QPointer<QThread> threadGuard(thread);
    QObject* context = QCoreApplication::instance();
    if (!context)
        return;   // no application: nothing can run the clean-up; stopSlot still waits
    QObject::connect(
        thread, &QThread::finished, context,
        [slotsRef, zombiesRef, index, generation, workerGuard, threadGuard] {
            HandSlot& s = (*slotsRef)[index];
            if (s.generation == generation) {
                if (workerGuard && s.worker == workerGuard.data())
                    s.worker = nullptr;
                if (threadGuard && s.thread == threadGuard.data()) {
                    s.thread = nullptr;
                    s.active = 0;
                    s.port.clear();
                }
            }
            QThread* finishedThread = threadGuard.data();
            zombiesRef->removeIf([finishedThread](const ZombiePort& z) { return z.thread == finishedThread; });
            // finished is emitted before the thread has returned (it still
            // delivers its deferred deletes): let it end before touching the
            // worker or the thread. One that does not end is left alone.
            if (finishedThread && !finishedThread->wait(kThreadExitWaitMs))
                return;
            // The worker closed its port and timer on its own thread when it
            // finished; with that thread ended, deleting it here is safe.
            delete workerGuard.data();
            // Destroying a QThread that still runs is fatal, hence the wait above. Either pointer
            // may be null by now, which delete ignores.
            delete finishedThread;
        },
        Qt::QueuedConnection);
}

void SessionManager::stopHand(HandId hand) { stopSlot(int(hand)); }

// The slots are stopped one after the other, so their waits add up.
void SessionManager::stopAll()
{
    stopSlot(0);
    stopSlot(1);
}

void SessionManager::stopSlot(int index)
{
    if (index < 0 || index > 1)
        return;
    HandSlot& s = (*m_slots)[index];
    if (!s.active)
        return;
    // Copied out and emptied before the wait and the event pump, so code that runs from there
    // finds a free slot.
    HandWorker* worker = s.worker;
    QThread* thread = s.thread;
    const QString port = s.port;
    s.worker = nullptr;
    s.thread = nullptr;
    s.port.clear();
    s.active = 0;

    // Called directly, not queued, so it reaches a worker whose event loop is busy; it must
    // therefore tolerate a call from this thread.
    if (worker)
        worker->requestCancel();
    if (thread && thread->isRunning()) {
        if (worker)
            QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
        if (!thread->wait(m_stopTimeoutMs)) {
            log(QStringLiteral("[warn] hand%1 stop 超时，端口 %2 标为占用直至线程退出").arg(index).arg(port));
            // An empty port is not listed, because isPortBusy() never matches one.
            if (!port.isEmpty())
                m_zombies->append(ZombiePort{port, thread});
            return;   // the run's clean-up deletes worker and thread once it ends
        }
    }
    // On the application's thread this delivers the queued clean-up before returning. Deferred
    // deletes are sent explicitly because processEvents() does not handle them. Other pending
    // events run here too, so callers must expect their slots to be entered.
    if (QCoreApplication::instance()) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

} // namespace orv
