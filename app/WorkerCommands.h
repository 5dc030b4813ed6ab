// Commands from the GUI thread to the running hand workers: each is queued
// onto the worker's own thread and dropped when the worker is gone by then.
// GUI thread.
#pragma once

#include "HandWorker.h"
#include "SessionManager.h"

#include <QMetaObject>

namespace orv {

// The worker of hand 0, then of hand 1, when there is one.
template <typename Fn>
void forEachWorker(SessionManager& sessions, Fn fn)
{
    for (int hand = 0; hand < 2; ++hand) {
        if (HandWorker* worker = sessions.worker(hand))
            fn(worker);
    }
}

template <typename Slot, typename Value>
void queueToWorker(HandWorker* worker, Slot slot, Value value)
{
    QMetaObject::invokeMethod(worker, [worker, slot, value] { (worker->*slot)(value); }, Qt::QueuedConnection);
}

template <typename Slot, typename Value>
void queueToWorkers(SessionManager& sessions, Slot slot, Value value)
{
    forEachWorker(sessions, [&](HandWorker* worker) { queueToWorker(worker, slot, value); });
}

} // namespace orv
