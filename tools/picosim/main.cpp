// orvelle-pico-sim: sends the headset's pose datagrams to a host and port at
// a steady rate until stopped (SIGINT/SIGTERM) or for a set time.
#include "PicoDatagramWriter.h"
#include "PicoSimMotion.h"
#include "PicoSimOptions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Set by the signal handler and polled by the send loop; volatile sig_atomic_t is a type that a
// handler may write portably.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// Does not follow the wall clock, so elapsed time does not jump when the date is set.
double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orv::picosim;
    Options opt;
    std::string error;
    bool help = false;
    // Exit code 2 covers bad arguments and an unresolved host, 1 a failed socket.
    if (!parseOptions(argc, argv, opt, error, help)) {
        std::fprintf(stderr, "orvelle-pico-sim: %s\n%s", error.c_str(), usageText());
        return 2;
    }
    if (help) {
        std::fputs(usageText(), stdout);
        return 0;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* target = nullptr;
    const std::string port = std::to_string(opt.port);
    if (getaddrinfo(opt.host.c_str(), port.c_str(), &hints, &target) != 0 || !target) {
        std::fprintf(stderr, "orvelle-pico-sim: cannot resolve %s\n", opt.host.c_str());
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("orvelle-pico-sim: socket");
        freeaddrinfo(target);
        return 1;
    }

    // Signals end the sleep in the loop early, so the stop flag is seen without waiting out a long
    // period.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::printf("orvelle-pico-sim: %s:%d %.1f Hz, %d records\n", opt.host.c_str(), opt.port, opt.rateHz, opt.records);
    std::fflush(stdout);

    float records[kMaxRecords][kRecordFloats];
    float previous[kMaxRecords][kRecordFloats] = {};
    const double period = 1.0 / opt.rateHz;
    const double start = monotonicSeconds();
    std::uint32_t sequence = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_stop) {
        const double t = monotonicSeconds() - start;
        if (opt.seconds > 0 && t >= opt.seconds)
            break;
        poseAt(t, records);
        // Stops at 30 because in the controller records floats 7 and 8 hold the trigger and grip.
        // The first datagram has no previous pose, so its velocity is zero.
        for (int k = 0; k < 30; ++k) {   // floats 7..9: linear velocity, m/s
            for (int a = 0; a < 3; ++a)
                records[k][7 + a] = sequence == 0 ? 0.f : float((records[k][a] - previous[k][a]) / period);
        }
        // Must follow the velocity step, which needs the older pose, and precede the next poseAt,
        // which overwrites records.
        std::memcpy(previous, records, sizeof(records));
        const auto bytes = encodeDatagram(sequence++, records, opt.records, opt.badCrc, opt.wrongSize);
        sendto(fd, bytes.data(), bytes.size(), 0, target->ai_addr, target->ai_addrlen);

        // At 90 Hz this is 11111111 ns. Advancing an absolute deadline keeps the work time of each
        // pass from adding to the period.
        const long step = long(period * 1e9);
        next.tv_nsec += step;
        // clock_nanosleep rejects a nanosecond field of a full second or more; the loop also
        // handles periods above 1 s.
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    close(fd);
    freeaddrinfo(target);
    return 0;
}
