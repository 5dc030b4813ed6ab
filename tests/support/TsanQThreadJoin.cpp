// Test programs built with ThreadSanitizer only: makes a QThread's end visible
// to the sanitizer. Qt is not built with it and QThread::wait() finds an ended
// thread through a flag under Qt's own mutex, so what the thread did would not
// count as done before the wait returned, and memory reused afterwards (a
// stack frame, a freed object) would be reported. Every QThread started from
// our code releases at its end (its finished signal runs on the thread as the
// last thing) and every wait() that saw it end acquires. These definitions
// take the place of Qt's for the calls our code makes and pass them on to Qt.
#if defined(__SANITIZE_THREAD__)

#include <QDeadlineTimer>
#include <QThread>
#include <QVariant>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

template <class Fn>
Fn qtCore(const char* name)
{
    return reinterpret_cast<Fn>(dlvsym(RTLD_NEXT, name, "Qt_6"));
}

constexpr char kJoinHooked[] = "_orv_tsan_join";

} // namespace

void QThread::start(Priority priority)
{
    using Start = void (*)(QThread*, Priority);
    static const Start real = qtCore<Start>("_ZN7QThread5startENS_8PriorityE");
    if (!property(kJoinHooked).toBool()) {
        setProperty(kJoinHooked, true);
        QObject::connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    using Wait = bool (*)(QThread*, QDeadlineTimer);
    static const Wait real = qtCore<Wait>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

#endif
