// The bounded blocking calls into a hand worker: each runs one of the
// worker's operations on the worker's thread and waits for its answer.
//
// Thread: called from the GUI thread (or any thread other than a worker's
// own, where the call simply runs directly).
#pragma once

#include "CoilShiftText.h"

#include <QString>

#include <functional>
#include <optional>

namespace orv {

class CalibCaptureBuffer;
class HandWorker;

class HandWorkerCalls {
public:
    static constexpr int kBlockingCallTimeoutMs = 5000;
    static constexpr int kRawDumpCallTimeoutMs = 20000;

    // Each waits at most timeoutMs. nullopt / false: the worker is gone, its
    // thread is not running or ends before taking the call, or the call did
    // not start in time; the call then never runs. A call that has started
    // is waited for once more up to timeoutMs.
    static bool invokeBlocking(HandWorker* worker, const std::function<void()>& call, int timeoutMs);
    static std::optional<bool> recreateIkBlocking(HandWorker* worker, int timeoutMs = kBlockingCallTimeoutMs);
    static std::optional<QString> startRawDumpBlocking(HandWorker* worker, const QString& dir, const QString& stamp,
                                                       int timeoutMs = kRawDumpCallTimeoutMs);
    static bool setCaptureSinkBlocking(HandWorker* worker, CalibCaptureBuffer* sink,
                                       int timeoutMs = kBlockingCallTimeoutMs);
    static std::optional<bool> startMod2FtCalibBlocking(HandWorker* worker, int timeoutMs = kBlockingCallTimeoutMs);
    static std::optional<int> mod2FtCalibStateBlocking(HandWorker* worker, int timeoutMs = kBlockingCallTimeoutMs);
    static std::optional<QString> mod2FtCalibStatusMessageBlocking(HandWorker* worker,
                                                                   int timeoutMs = kBlockingCallTimeoutMs);
    static std::optional<CoilShift> coilShiftBlocking(HandWorker* worker, int timeoutMs = kBlockingCallTimeoutMs);
};

} // namespace orv
