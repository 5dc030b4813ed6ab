#include "BlockingCall.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orv {
namespace {

constexpr int kPollSliceMs = 20;

} // namespace

bool invokeBlocking(QObject* context, const std::function<void()>& call, int timeoutMs,
                    const std::function<void()>& afterPost)
{
    if (!context || !call)
        return false;
    QThread* own = context->thread();
    if (own == QThread::currentThread()) {
        call();
        return true;
    }
    if (!own || !own->isRunning() || own->isFinished())
        return false;

    // 0 queued, 1 running, 2 abandoned by the caller, 3 done: a call that has
    // not started when the caller gives up never runs. The release of "done"
    // and its acquire below hand the call's results to the caller in the
    // language's own terms, besides the semaphore.
    struct Pending {
        std::atomic<int> state{0};
        QSemaphore done;
    };
    auto pending = std::make_shared<Pending>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, call] {
            int expected = 0;
            if (!pending->state.compare_exchange_strong(expected, 1))
                return;
            call();
            pending->state.store(3, std::memory_order_release);
            pending->done.release();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    if (afterPost)
        afterPost();
    // Wait in slices: a thread that ends meanwhile never runs the call, and
    // waiting out the whole bound for it would freeze the caller for nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int sliceMs = kPollSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            sliceMs = int(std::clamp<std::int64_t>(left.count(), 0, kPollSliceMs));
        }
        if (pending->done.tryAcquire(1, sliceMs))
            return pending->state.load(std::memory_order_acquire) == 3;
        const bool ended = own->isFinished();
        if (!ended && (timeoutMs < 0 || std::chrono::steady_clock::now() < deadline))
            continue;
        int expected = 0;
        if (pending->state.compare_exchange_strong(expected, 2))
            return false;
        break;
    }
    // Started meanwhile: it touches the caller's data, so wait for it once more.
    return pending->done.tryAcquire(1, timeoutMs) && pending->state.load(std::memory_order_acquire) == 3;
}

} // namespace orv
