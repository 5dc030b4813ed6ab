/*
 * Lets another thread call HandWorker methods and wait for the answer up to a time limit. Each
 * call is wrapped in a closure and passed to the shared blocking helper, with the worker held by a
 * QPointer and the result in shared memory. An empty optional means the call did not complete,
 * which keeps it apart from a call that ran and returned false or an empty text.
 */
#include "HandWorkerCalls.h"

#include "BlockingCall.h"
#include "HandWorker.h"

#include <QPointer>

#include <memory>

namespace orv {

bool HandWorkerCalls::invokeBlocking(HandWorker* worker, const std::function<void()>& call, int timeoutMs)
{
    // The namespace is needed: the bare name would find this member again and recurse without end.
    return orv::invokeBlocking(worker, call, timeoutMs);
}

std::optional<bool> HandWorkerCalls::recreateIkBlocking(HandWorker* worker, int timeoutMs)
{
    // Shared and not a local, because after a timeout the closure may still run and write its
    // result when this function has long returned.
    auto result = std::make_shared<bool>(false);
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result] { *result = guard && guard->recreateIk(); }, timeoutMs))
        return std::nullopt;
    return *result;
}

std::optional<QString> HandWorkerCalls::startRawDumpBlocking(HandWorker* worker, const QString& dir,
                                                             const QString& stamp, int timeoutMs)
{
    // An empty text means that no dump was started. dir and stamp are captured by value for the
    // same late-run reason.
    auto result = std::make_shared<QString>();
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result, dir, stamp] { if (guard) *result = guard->startRawDump(dir, stamp); },
                        timeoutMs))
        return std::nullopt;
    return *result;
}

// After a timeout the closure may still install the sink, so the buffer must outlive that
// possibility.
bool HandWorkerCalls::setCaptureSinkBlocking(HandWorker* worker, CalibCaptureBuffer* sink, int timeoutMs)
{
    QPointer<HandWorker> guard(worker);
    return invokeBlocking(worker, [guard, sink] { if (guard) guard->setCaptureSink(sink); }, timeoutMs);
}

std::optional<bool> HandWorkerCalls::startMod2FtCalibBlocking(HandWorker* worker, int timeoutMs)
{
    auto result = std::make_shared<bool>(false);
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result] { *result = guard && guard->startMod2FtCalib(); }, timeoutMs))
        return std::nullopt;
    return *result;
}

std::optional<int> HandWorkerCalls::mod2FtCalibStateBlocking(HandWorker* worker, int timeoutMs)
{
    auto result = std::make_shared<int>(0);
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result] { if (guard) *result = guard->mod2FtCalibState(); }, timeoutMs))
        return std::nullopt;
    return *result;
}

std::optional<QString> HandWorkerCalls::mod2FtCalibStatusMessageBlocking(HandWorker* worker, int timeoutMs)
{
    auto result = std::make_shared<QString>();
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result] { if (guard) *result = guard->mod2FtCalibStatusMessage(); },
                        timeoutMs))
        return std::nullopt;
    return *result;
}

// Empty in two cases that the caller cannot tell apart: the call timed out, or the worker has no
// runtime.
std::optional<CoilShift> HandWorkerCalls::coilShiftBlocking(HandWorker* worker, int timeoutMs)
{
    auto result = std::make_shared<std::optional<CoilShift>>();
    QPointer<HandWorker> guard(worker);
    if (!invokeBlocking(worker, [guard, result] { if (guard) *result = guard->coilShift(); }, timeoutMs))
        return std::nullopt;
    return *result;
}

} // namespace orv
