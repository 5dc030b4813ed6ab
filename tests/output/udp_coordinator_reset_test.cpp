// Drives OutputCoordinator's stream reset against injected pacing waits: one
// that no wake ends, so the reset times out and must not run later, and one
// whose wake lands exactly at the deadline, which must still let the reset run
// at once. Body datagrams to a QUdpSocket on 127.0.0.1 show whether and when a
// reset ran (it drops the body frame).
#include "OutputCoordinator.h"
#include "PacedClock.h"
#include "PacedWaiter.h"
#include "udp_datagram_fixture.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace orv;

namespace {

// Virtual time that moves only when the test moves it.
class TestClock final : public PacedClock {
public:
    explicit TestClock(std::atomic<std::int64_t>& now) : m_now(now) {}
    std::int64_t nowNs() const override { return m_now.load(); }

private:
    std::atomic<std::int64_t>& m_now;
};

// A wait that only release() or stop() ends; wake() is counted and ignored.
class HeldWaiter final : public PacedWaiter {
public:
    PacedWaitEnd waitUntil(std::int64_t deadlineNs) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_deadline = deadlineNs;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_stopped || m_releases > 0; });
        if (m_releases > 0)
            --m_releases;
        return m_stopped ? PacedWaitEnd::Stopped : PacedWaitEnd::Deadline;
    }
    void wake() override { m_wakes.fetch_add(1); }
    void stop() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_cv.notify_all();
    }
    void restart() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    bool waitForWaits(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_waits >= n; });
    }
    int waits()
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    std::int64_t deadline()
    {
        std::lock_guard lock(m_mutex);
        return m_deadline;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        m_cv.notify_all();
    }
    std::atomic<int> m_wakes{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waits = 0;
    std::int64_t m_deadline = 0;
    int m_releases = 0;
    bool m_stopped = false;
};

// A wait that only wake() or stop() ends, and that takes its wake at the
// deadline itself: the clock then reads the deadline, as when a wake and the
// timer's expiry coincide.
class WakeAtDeadlineWaiter final : public PacedWaiter {
public:
    explicit WakeAtDeadlineWaiter(std::atomic<std::int64_t>& now) : m_now(now) {}

    PacedWaitEnd waitUntil(std::int64_t deadlineNs) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_inWait = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_stopped || m_woken; });
        m_inWait = false;
        if (m_stopped)
            return PacedWaitEnd::Stopped;
        m_woken = false;
        m_now.store(std::max(m_now.load(), deadlineNs));
        return PacedWaitEnd::Woken;
    }
    void wake() override
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    void stop() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_cv.notify_all();
    }
    void restart() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    // The loop sits in a wait with no wake pending, after at least n waits.
    bool waitForIdle(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return m_waits >= n && m_inWait && !m_woken; });
    }
    int waits()
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    std::atomic<std::int64_t>& m_now;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waits = 0;
    bool m_inWait = false;
    bool m_woken = false;
    bool m_stopped = false;
};

} // namespace

// The reset's wake ends the wait exactly at the deadline. The reset must still
// run before the tick that is then due: that tick finds the body frame gone.
TEST(OutputCoordinatorReset, wakeThatLandsAtTheDeadline_stillRunsTheResetBeforeTheNextTick)
{
    for (const int rate : {120, 240}) {
        SCOPED_TRACE(rate);
        QUdpSocket rx;
        ASSERT_TRUE(rx.bind(QHostAddress::LocalHost, 0));
        std::atomic<std::int64_t> now{1'000'000'000'000LL};
        auto owned = std::make_unique<WakeAtDeadlineWaiter>(now);
        WakeAtDeadlineWaiter* waiter = owned.get();
        OutputCoordinator out(std::make_unique<TestClock>(now), std::move(owned));
        out.setTarget(QStringLiteral("127.0.0.1"), rx.localPort());
        out.setEnabled(true);
        out.setRateHz(rate);
        out.setStreamMode(int(UdpStreamMode::MocapN4));
        ASSERT_TRUE(waiter->waitForIdle(1));

        const BodyOutputFrame b = testfix::datagramBody();
        out.setBodyFrame(b.position, b.rotation, b.timestampNs, b.buttons, b.analog);
        const int waitsBefore = waiter->waits();
        out.resetStreams();
        ASSERT_TRUE(waiter->waitForIdle(waitsBefore + 1));
        EXPECT_EQ(0u, out.counters().sentDatagrams) << "the tick after the wake ran before the reset";

        // The loop goes on: the next woken tick sends a body frame set after the reset.
        out.setBodyFrame(b.position, b.rotation, b.timestampNs, b.buttons, b.analog);
        const int waitsAfterReset = waiter->waits();
        out.setStreamMode(int(UdpStreamMode::MocapN4));
        ASSERT_TRUE(waiter->waitForIdle(waitsAfterReset + 1));   // the tick has sent and counted
        ASSERT_TRUE(rx.hasPendingDatagrams() || rx.waitForReadyRead(3000));
        EXPECT_EQ(1860, rx.pendingDatagramSize());
        EXPECT_EQ(1u, out.counters().sentDatagrams);
    }
}

TEST(OutputCoordinatorReset, resetGivenUpOnWhileTheSendThreadIsHeld_neverRunsLater)
{
    QUdpSocket rx;
    ASSERT_TRUE(rx.bind(QHostAddress::LocalHost, 0));
    std::atomic<std::int64_t> now{1'000'000'000'000LL};
    auto held = std::make_unique<HeldWaiter>();
    HeldWaiter* waiter = held.get();
    OutputCoordinator out(std::make_unique<TestClock>(now), std::move(held));
    out.setTarget(QStringLiteral("127.0.0.1"), rx.localPort());
    out.setEnabled(true);
    out.setRateHz(120);
    out.setStreamMode(int(UdpStreamMode::MocapN4));   // paced: the send thread waits between ticks
    ASSERT_TRUE(waiter->waitForWaits(1));

    const BodyOutputFrame b = testfix::datagramBody();
    out.resetStreams();   // the thread is held: the caller gives up on the reset
    EXPECT_GT(waiter->m_wakes.load(), 0) << "the reset tried to end the wait";
    out.setBodyFrame(b.position, b.rotation, b.timestampNs, b.buttons, b.analog);

    // The held wait ends at its deadline: the tick that follows is due and
    // sends, whether the calls queued meanwhile run before it or not.
    const int waitsBefore = waiter->waits();
    now.store(waiter->deadline());
    waiter->release();
    ASSERT_TRUE(waiter->waitForWaits(waitsBefore + 1));
    // A reset that ran now would have dropped the body frame before this tick.
    ASSERT_TRUE(rx.hasPendingDatagrams() || rx.waitForReadyRead(3000));
    EXPECT_EQ(1860, rx.pendingDatagramSize());
    EXPECT_EQ(1u, out.counters().sentDatagrams);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
