// Drives invokeBlocking against a real QThread with an object moved onto it:
// a free thread, the caller's own thread, an ended thread, a busy thread the
// caller gives up on and a thread that ends while the call waits in its queue.
#include "BlockingCall.h"

#include <QCoreApplication>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace orv;

namespace {

struct Target {
    QThread thread;
    QObject* context = new QObject;
    Target()
    {
        context->moveToThread(&thread);
        thread.start();
    }
    ~Target()
    {
        thread.quit();
        thread.wait();
        delete context;
    }
    // Keeps the thread inside one event until release() (or the guard time).
    void block(QSemaphore& entered, QSemaphore& release)
    {
        QMetaObject::invokeMethod(context, [&entered, &release] {
            entered.release();
            release.tryAcquire(1, 10000);
        }, Qt::QueuedConnection);
        entered.acquire();
    }
};

} // namespace

TEST(BlockingCall, freeThread_runsTheCallThereAndReturnsAfterIt)
{
    Target t;
    QThread* ranOn = nullptr;
    bool woken = false;
    EXPECT_TRUE(invokeBlocking(t.context, [&] { ranOn = QThread::currentThread(); }, 5000, [&] { woken = true; }));
    EXPECT_EQ(&t.thread, ranOn);
    EXPECT_TRUE(woken);
}

TEST(BlockingCall, callersOwnThread_runsDirectly)
{
    QObject local;
    int runs = 0;
    EXPECT_TRUE(invokeBlocking(&local, [&] { ++runs; }, 0));
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(invokeBlocking(nullptr, [&] { ++runs; }, 0));
    EXPECT_EQ(1, runs);
}

TEST(BlockingCall, endedThread_returnsAtOnceWithoutRunning)
{
    Target t;
    t.thread.quit();
    ASSERT_TRUE(t.thread.wait(5000));
    std::atomic<int> runs{0};
    // Unbounded: a helper that posted into the ended thread would hang here.
    EXPECT_FALSE(invokeBlocking(t.context, [&] { ++runs; }, -1));
    EXPECT_EQ(0, runs.load());
}

TEST(BlockingCall, callGivenUpOn_neverRunsLater)
{
    Target t;
    QSemaphore entered, release;
    t.block(entered, release);
    std::atomic<int> runs{0};
    EXPECT_FALSE(invokeBlocking(t.context, [&] { ++runs; }, 50));
    release.release();
    // Everything queued before this barrier has been handled by now.
    EXPECT_TRUE(invokeBlocking(t.context, [] {}, 5000));
    EXPECT_EQ(0, runs.load());
}

TEST(BlockingCall, threadEndsWhileTheCallWaitsInItsQueue_returnsWithoutRunning)
{
    Target t;
    QSemaphore busy;
    QMetaObject::invokeMethod(t.context, [&busy, &t] {
        busy.release();
        QThread::msleep(50);
        t.thread.quit();
    }, Qt::QueuedConnection);
    busy.acquire();
    std::atomic<int> runs{0};
    EXPECT_FALSE(invokeBlocking(t.context, [&] { ++runs; }, -1)) << "would wait for ever";
    EXPECT_TRUE(t.thread.wait(5000));
    EXPECT_EQ(0, runs.load());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
