// Drives OutputCoordinator's stream reset while its send thread is held inside
// a pacing wait that no wake ends (an injected waiter), so the reset times out;
// a body datagram to a QUdpSocket on 127.0.0.1 then shows whether the reset the
// caller gave up on ran afterwards.
#include "OutputCoordinator.h"
#include "udp_datagram_fixture.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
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
    bool waitUntil(std::int64_t deadlineNs) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_deadline = deadlineNs;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_stopped || m_releases > 0; });
        if (m_releases > 0)
            --m_releases;
        return !m_stopped;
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

} // namespace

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
