// Runs a call on the thread of a QObject and waits for it, bounded: the one
// blocking cross-thread call of the program (hand workers, the UDP send
// thread).
//
// Thread: any caller; the call runs on context's thread.
#pragma once

#include <functional>

class QObject;

namespace orv {

// Runs call on context's thread and waits at most timeoutMs (-1: no bound).
// false: no context, its thread is not running or ends before taking the
// call, or the call did not start in time; the call then never runs. A call
// that has started is waited for once more up to timeoutMs. On context's own
// thread the call runs directly. afterPost (optional) runs right after the
// call is queued, e.g. to wake a thread that waits outside its event loop.
bool invokeBlocking(QObject* context, const std::function<void()>& call, int timeoutMs,
                    const std::function<void()>& afterPost = {});

} // namespace orv
