// The Qt application and event-loop wait shared by the device tests that run
// links and workers in-process (test thread).
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace orv::devtest {

inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "orv_device_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    (void)app;
}

// Runs the event loop until done() or the guard time passes (a hang guard,
// not a timing check).
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace orv::devtest
