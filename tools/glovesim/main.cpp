// orvelle-glove-sim: a simulated glove on a pseudo-terminal. Runs the protocol
// engine in one poll() loop on the main thread, paced by the engine's absolute
// sample deadlines on the steady clock.
#include "GestureFifo.h"
#include "GloveSimEngine.h"
#include "PacketWriter.h"
#include "PtyLink.h"
#include "SimOptions.h"
#include "TruthCsv.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set by the handler and read at the top of the main loop; volatile sig_atomic_t is a type a
// signal handler may portably write.
volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// The engine's power-on time, its deadlines and the loop's waits must all come from this one
// clock, since they are subtracted from each other. A steady clock keeps wall-clock adjustments
// from bunching or delaying samples.
std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest poll() wait; only bounds the idle loop, deadlines come from the engine.
constexpr std::int64_t kMaxWaitNs = 500'000'000;

} // namespace

int main(int argc, char** argv)
{
    using namespace orv::glovesim;

    SimOptions options;
    std::string error;
    if (!parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "orvelle-glove-sim: %s\n%s", error.c_str(), simUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }

    std::FILE* log = nullptr;
    if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "orvelle-glove-sim: cannot write log %s: %s\n", options.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // SIGINT/SIGTERM stay blocked except inside ppoll(), so a signal can never
    // slip in between the check of g_stop and the wait.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a pipe whose reader has gone returns an error instead of
    // killing the process before its cleanup.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    // waitMask starts as the mask inherited from the parent, which may already block these two;
    // removing them ensures they can interrupt the wait.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    PtyLink pty;
    if (!pty.open(options.linkPath, &error)) {
        std::fprintf(stderr, "orvelle-glove-sim: %s\n", error.c_str());
        if (log)
            std::fclose(log);
        return 1;
    }
    std::printf("%s\n", options.linkPath.c_str());
    // Piped stdout is fully buffered, so without the flush a parent process waiting for the path
    // would not see it.
    std::fflush(stdout);

    GestureFifo gestureFifo;
    if (!options.gestureFifo.empty()) {
        // Must be set before the engine is built, because the engine copies the config; the shared
        // pointer lets the FIFO cue the same source the hand motion reads.
        options.config.gestures = std::make_shared<GestureSource>();
        if (!gestureFifo.open(options.gestureFifo, options.config.gestures, &error)) {
            std::fprintf(stderr, "orvelle-glove-sim: %s\n", error.c_str());
            pty.removeLink();
            return 2;
        }
    }
    GloveSimEngine engine(options.config, steadyNs());
    if (log) {
        engine.setLogCallback([log](const std::string& line) {
            std::fputs(line.c_str(), log);
            std::fputc('\n', log);
            // Flushed per line so the log can be followed live and is complete up to the last
            // command if the process is killed.
            std::fflush(log);
        });
    }
    TruthCsvWriter truth;
    if (!options.truthPath.empty()) {
        if (!truth.open(options.truthPath, &error)) {
            std::fprintf(stderr, "orvelle-glove-sim: %s\n", error.c_str());
            pty.removeLink();
            if (log)
                std::fclose(log);
            return 1;
        }
        engine.setTruthCallback([&truth](std::uint32_t frame, const SampleTruth& t) { truth.write(frame, t); });
    }
    PacketWriter writer(pty.masterFd());
    std::vector<std::uint8_t> readBuf(65536);
    int rc = 0;

    while (!g_stop) {
        const std::int64_t now = steadyNs();
        engine.advanceTo(now);
        // Tested before the queue is drained, so output still waiting in the engine is not sent
        // once the link goes away. The exit code stays 0.
        if (engine.hangupDue()) {
            std::fprintf(stderr, "orvelle-glove-sim: hanging up %s\n", options.linkPath.c_str());
            pty.hangUp();
            break;
        }
        while (auto chunk = engine.popChunk())
            writer.enqueue(std::move(*chunk));
        if (writer.flush() == PacketWriter::Result::Error) {
            std::fprintf(stderr, "orvelle-glove-sim: write failed: %s\n", std::strerror(writer.lastErrno()));
            rc = 1;
            break;
        }

        const std::int64_t deadline = std::min(engine.nextDeadlineNs(), engine.hangupDeadlineNs());
        // With a sample due in 8,333,333 ns the wait is exactly that; an overdue deadline gives 0,
        // so ppoll() only checks for events; one 2 s away is cut to 500 ms and recomputed on the
        // next pass.
        const std::int64_t waitNs = std::clamp<std::int64_t>(
            deadline == GloveSimEngine::kNever ? kMaxWaitNs : deadline - now, 0, kMaxWaitNs);
        const timespec ts{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
        // POLLOUT is requested only while output is left over; otherwise a writable descriptor
        // would end every wait at once and the loop would spin.
        pollfd pfd{pty.masterFd(), static_cast<short>(POLLIN | (writer.wantsWrite() ? POLLOUT : 0)), 0};
        const int ready = ppoll(&pfd, 1, &ts, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "orvelle-glove-sim: poll failed: %s\n", std::strerror(errno));
            rc = 1;
            break;
        }
        if (pfd.revents & POLLIN) {
            for (;;) {
                // Drains until read() returns nothing or fails, which relies on the master
                // descriptor being non-blocking.
                const ssize_t n = ::read(pty.masterFd(), readBuf.data(), readBuf.size());
                if (n <= 0)
                    break;
                // feed() takes bytes at the engine's current time, so the clock moves first:
                // samples that fell due before a command arrived are emitted before its reply.
                engine.advanceTo(steadyNs());
                engine.feed(std::span<const std::uint8_t>(readBuf.data(), static_cast<std::size_t>(n)));
            }
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            // Cannot happen while the slave is held open; never spin if it does.
            const timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
    }

    // Signals, hang-up and loop errors all end here; only a failed write or poll makes the exit
    // code 1.
    pty.removeLink();
    if (log)
        std::fclose(log);
    return rc;
}
