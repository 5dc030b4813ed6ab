// Cost of one headset receiver poll (the GUI thread's share) while a sender
// thread floods its port on 127.0.0.1 as fast as it can, first with valid
// 2446-byte datagrams, then with one-byte junk; the receiver is polled every
// 11 ms as the tracker service does. Prints the poll time (p50, p99, worst),
// datagrams taken and dropped per poll, and the datagrams sent. The sender
// stops after a fixed count or 2 s, whichever comes first. Asserts nothing.
#include "PicoDatagramWriter.h"
#include "PicoSimMotion.h"
#include "PicoUdpTrackerSource.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxSent = 2'000'000;
constexpr auto kRunFor = std::chrono::seconds(2);
constexpr auto kTick = std::chrono::milliseconds(11);

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void run(const char* name, const std::vector<std::uint8_t>& payload)
{
    quint16 port = 0;
    {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHost, 0))
            return;
        port = probe.localPort();
    }
    PicoUdpTrackerSource src;
    QString error;
    if (!src.start(port, &error)) {
        std::printf("%s: %s\n", name, error.toUtf8().constData());
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto end = Clock::now() + kRunFor;
        long n = 0;
        while (!stop.load(std::memory_order_relaxed) && n < kMaxSent && Clock::now() < end) {
            if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                ++n;
        }
        sent = n;
        close(fd);
    });

    std::vector<double> pollMs;
    std::vector<double> takenPerPoll;
    qint64 dropped = 0;
    qint64 acceptedBefore = 0;
    const auto end = Clock::now() + kRunFor;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        src.poll();
        const auto t1 = Clock::now();
        pollMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        takenPerPoll.push_back(double(src.packetCount() - acceptedBefore));
        acceptedBefore = src.packetCount();
        dropped = src.droppedCount();
        std::this_thread::sleep_until(t0 + kTick);
    }
    stop = true;
    sender.join();
    std::printf("%-6s polls %zu  poll ms p50 %.3f p99 %.3f worst %.3f (goal: worst under 8 ms)  "
                "accepted/poll p50 %.0f  dropped %lld  sent %ld\n",
                name, pollMs.size(), percentile(pollMs, 0.5), percentile(pollMs, 0.99),
                *std::max_element(pollMs.begin(), pollMs.end()), percentile(takenPerPoll, 0.5),
                static_cast<long long>(dropped), sent.load());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    float records[picosim::kMaxRecords][picosim::kRecordFloats];
    picosim::poseAt(0.5, records);
    run("valid", picosim::encodeDatagram(1, records, 32));
    run("junk", std::vector<std::uint8_t>{0x42});
    return 0;
}
