// Benchmark of the paced UDP sender: runs the real coordinator at 180 and
// 240 Hz for a few seconds each, with a simulated 120 Hz glove writing the
// frame slot and a loopback receiver counting datagrams. Prints the tick
// interval error (|interval − period| p50/p99), the mean send-rate error and
// the send thread's CPU use (CLOCK_THREAD_CPUTIME_ID over the run), then what
// the bare sleeps and sends cost this machine, then how long stream resets
// from another thread take while the paced loop runs (max and the number above
// 50 ms). Asserts nothing.
#include "LatestFrameSlot.h"
#include "OutputCoordinator.h"
#include "PacedClock.h"
#include "PacedWaiter.h"
#include "SteadyClock.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace orv;

namespace {

// Voluntary plus involuntary context switches of the calling thread so far.
long threadSwitches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

std::int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// The real steady-clock wait, recording when each wait that ran to its
// deadline returned and how much CPU the (send) thread had used by then.
class RecordingWaiter final : public PacedWaiter {
public:
    RecordingWaiter() : m_inner(makeSteadyPacedWaiter()) {}

    PacedWaitEnd waitUntil(std::int64_t deadlineNs) override
    {
        const PacedWaitEnd end = m_inner->waitUntil(deadlineNs);
        const std::int64_t now = steadyNowNs();
        std::lock_guard lock(m_mutex);
        if (m_recording && now >= deadlineNs)
            m_wakes.push_back(now);
        m_cpuNs = threadCpuNs();
        m_switches = threadSwitches();
        return end;
    }
    void wake() override { m_inner->wake(); }
    void stop() override { m_inner->stop(); }
    void restart() override { m_inner->restart(); }

    void startRecording()
    {
        std::lock_guard lock(m_mutex);
        m_recording = true;
        m_wakes.clear();
        m_cpuAtStart = m_cpuNs;
        m_switchesAtStart = m_switches;
    }
    std::vector<std::int64_t> stopRecording(std::int64_t* cpuUsedNs, long* switches)
    {
        std::lock_guard lock(m_mutex);
        m_recording = false;
        *cpuUsedNs = m_cpuNs - m_cpuAtStart;
        *switches = m_switches - m_switchesAtStart;
        return m_wakes;
    }

private:
    std::unique_ptr<PacedWaiter> m_inner;
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<std::int64_t> m_wakes;
    std::int64_t m_cpuNs = 0;
    std::int64_t m_cpuAtStart = 0;
    long m_switches = 0;
    long m_switchesAtStart = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void runAt(int hz, int seconds)
{
    QUdpSocket rx;
    rx.bind(QHostAddress::LocalHost, 0);
    LatestFrameSlot frameSlots[2];
    auto waiterOwned = std::make_unique<RecordingWaiter>();
    RecordingWaiter* waiter = waiterOwned.get();
    OutputCoordinator out(makeSteadyPacedClock(), std::move(waiterOwned));
    out.setFrameSlots(frameSlots);
    out.setTarget(QStringLiteral("127.0.0.1"), rx.localPort());
    out.setStreamMode(int(UdpStreamMode::VlorWrist));
    out.setEnabled(true);
    out.setRateHz(hz);

    std::atomic<bool> stop{false};
    std::thread glove([&] {   // 120 Hz, two hands, moving skeleton
        HandFrameSnapshot s;
        s.ikValid = 1;
        for (auto& q : s.jointQuat)
            q[0] = 1.f;
        auto next = std::chrono::steady_clock::now();
        for (int i = 1; !stop.load(); ++i) {
            s.frameIndex = i;
            s.jointPos[8][0] = 0.001f * float(i % 100);
            for (int hand = 0; hand < 2; ++hand) {
                s.hand = hand;
                frameSlots[hand].write(s);
            }
            next += std::chrono::nanoseconds(1'000'000'000LL / 120);
            std::this_thread::sleep_until(next);
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // settle
    while (rx.hasPendingDatagrams())
        rx.readDatagram(nullptr, 0);
    waiter->startRecording();
    const std::int64_t t0 = steadyNowNs();
    long received = 0;
    while (steadyNowNs() - t0 < std::int64_t(seconds) * 1'000'000'000LL) {
        if (rx.waitForReadyRead(50)) {
            while (rx.hasPendingDatagrams()) {
                rx.readDatagram(nullptr, 0);
                ++received;
            }
        }
    }
    const std::int64_t wall = steadyNowNs() - t0;
    std::int64_t cpu = 0;
    long switches = 0;
    const std::vector<std::int64_t> wakes = waiter->stopRecording(&cpu, &switches);
    stop = true;
    glove.join();

    const double period = 1e9 / hz;
    std::vector<double> err;
    for (std::size_t i = 1; i < wakes.size(); ++i)
        err.push_back(std::abs(double(wakes[i] - wakes[i - 1]) - period) / 1000.0);
    const double rate = double(received) / 2.0 / (double(wall) * 1e-9);   // per hand
    const auto k = out.counters();
    std::printf("%3d Hz: ticks %zu, |interval - period| p50 %.1f us p99 %.1f us, "
                "rate %.2f Hz per hand (error %+.3f %%), send-thread CPU %.2f %% (%.2f context switches per tick), "
                "failed %llu\n",
                hz, wakes.size(), percentile(err, 0.5), percentile(err, 0.99), rate, (rate - hz) / hz * 100.0,
                double(cpu) / double(wall) * 100.0, wakes.empty() ? 0.0 : double(switches) / double(wakes.size()),
                static_cast<unsigned long long>(k.failedDatagrams));
}

// Stream resets from this thread (as the GUI thread does at a start, a stop
// or a playback switch) while the real paced loop runs at hz in mode, each
// after a random pause so they land at every phase of the tick.
void resetsAt(int hz, int mode, int count)
{
    QUdpSocket rx;
    rx.bind(QHostAddress::LocalHost, 0);
    LatestFrameSlot frameSlots[2];
    OutputCoordinator out;
    out.setFrameSlots(frameSlots);
    out.setTarget(QStringLiteral("127.0.0.1"), rx.localPort());
    out.setStreamMode(mode);
    out.setEnabled(true);
    out.setRateHz(hz);
    HandFrameSnapshot s;
    s.ikValid = 1;
    for (auto& q : s.jointQuat)
        q[0] = 1.f;
    float positions[64][3] = {};
    float rotations[64][4] = {};
    for (auto& q : rotations)
        q[0] = 1.f;
    const quint8 buttons[2] = {0, 0};
    const float analog[4] = {0, 0, 0, 0};

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pauseUs(0, 2 * 1'000'000 / hz);
    std::vector<double> ms;
    ms.reserve(std::size_t(count));
    for (int i = 1; i <= count; ++i) {
        s.frameIndex = i;
        for (int hand = 0; hand < 2; ++hand) {
            s.hand = hand;
            frameSlots[hand].write(s);
        }
        out.setBodyFrame(positions, rotations, quint64(i), buttons, analog);
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(rng)));
        const std::int64_t t0 = steadyNowNs();
        out.resetStreams();
        ms.push_back(double(steadyNowNs() - t0) * 1e-6);
    }
    const long above = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50.0; });
    std::printf("%3d Hz %s: %d resets, max %.2f ms, p99 %.2f ms, above 50 ms: %ld\n", hz,
                udpModeName(mode).toUtf8().constData(), count, *std::max_element(ms.begin(), ms.end()),
                percentile(ms, 0.99), above);
    while (rx.hasPendingDatagrams())
        rx.readDatagram(nullptr, 0);
}

// What this machine charges a thread that does only the bare work of the
// paced sender, to the same kind of receiver: an absolute-deadline sleep per
// tick (clock_nanosleep, TIMER_ABSTIME), with no send, with both datagrams in
// one sendmmsg call (what the sender does) and with two sendto calls. The
// sender cannot go below the second.
enum class FloorSends { None, OneCall, TwoCalls };

void machineFloorAt(int hz, int seconds, FloorSends sends)
{
    QUdpSocket rx;
    rx.bind(QHostAddress::LocalHost, 0);
    const quint16 port = rx.localPort();
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop.load()) {
            if (rx.waitForReadyRead(50)) {
                while (rx.hasPendingDatagrams())
                    rx.readDatagram(nullptr, 0);
            }
        }
    });
    double cpuPercent = 0;
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        std::vector<std::uint8_t> datagram(udpDatagramBytes(int(UdpStreamMode::VlorWrist)), 0);
        iovec parts[2] = {{datagram.data(), datagram.size()}, {datagram.data(), datagram.size()}};
        mmsghdr messages[2]{};
        for (int i = 0; i < 2; ++i) {
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const std::int64_t period = 1'000'000'000LL / hz;
        const std::int64_t t0 = steadyNowNs();
        const std::int64_t cpu0 = threadCpuNs();
        std::int64_t deadline = t0;
        for (int i = 0; i < hz * seconds; ++i) {
            deadline += period;
            const timespec at{time_t(deadline / 1'000'000'000LL), long(deadline % 1'000'000'000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            if (sends == FloorSends::OneCall) {
                ::sendmmsg(fd, messages, 2, 0);
            } else if (sends == FloorSends::TwoCalls) {
                for (int hand = 0; hand < 2; ++hand)
                    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
            }
        }
        cpuPercent = double(threadCpuNs() - cpu0) / double(steadyNowNs() - t0) * 100.0;
        ::close(fd);
    });
    sender.join();
    stop = true;
    drain.join();
    const char* what = sends == FloorSends::None      ? "bare absolute sleep, no send"
                       : sends == FloorSends::OneCall ? "bare absolute sleep + both datagrams in one sendmmsg"
                                                      : "bare absolute sleep + two sendto";
    std::printf("%3d Hz: machine floor (%s): thread CPU %.2f %%\n", hz, what, cpuPercent);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("paced UDP sender, VLOR-wrist, two hands at 120 Hz in, %d s per rate (args: seconds, resets)\n", seconds);
    std::printf("goal at 240 Hz: send-thread CPU <= 1 %%, |interval - period| p99 <= 100 us\n");
    for (int hz : {180, 240})
        runAt(hz, seconds);
    for (FloorSends sends : {FloorSends::None, FloorSends::OneCall, FloorSends::TwoCalls})
        machineFloorAt(240, seconds, sends);
    const int resets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    std::printf("stream resets while pacing; goal: none above 50 ms\n");
    resetsAt(240, int(UdpStreamMode::VlorWrist), resets);
    resetsAt(120, int(UdpStreamMode::MocapN4), resets);
    return 0;
}
