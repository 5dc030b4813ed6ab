// Benchmark of a live frame's road through the controller: two simulated hands
// at 120 Hz hand HandFrameSnapshot records to AppController::onWorkerFrame (the
// handler HandWorker::frameReady reaches) on their own threads, and a loopback
// receiver times each datagram against the frame's hand-over (in the body
// mode, a body pose's hand-over to the coordinator). Prints latency p50/p99/max
// with recording off, CSV and BVH, and the rows or frames recorded per second.
// Asserts nothing. Main thread: the controller and its event loop.
//   orv-bench-framepath [--target HOST:PORT] [--mode N] [--seconds S] [--record off|csv|bvh]
//                       [--receiver block|spin]
// With --receiver spin the receiver polls its socket instead of sleeping in
// recv, so its own wake-up drops out of the figures (floors included).
// With --target it only sends, so any receiver can read the stream.
#include "AppController.h"
#include "BvhRecordService.h"
#include "CsvRecordService.h"
#include "FramePathProbe.h"
#include "OutputCoordinator.h"
#include "PacedClock.h"
#include "UdpDatagrams.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace orv;

namespace {

// Frames per second of one hand. The same number sets the output's sendHz, the body thread's pace
// and makeHand's time base, so changing it moves all of them together; the machine floor sends at
// twice this rate, 240 a second, to match both hands.
constexpr int kHandRateHz = 120;
// Integer division: 1'000'000'000 / 120 gives 8'333'333 ns. The lost third of a nanosecond per
// frame is far below what a sleep can resolve.
constexpr std::int64_t kPeriodNs = 1'000'000'000 / kHandRateHz;

// An empty targetHost means the bench opens its own loopback receiver; a host set by --target
// makes it send only. The entries of records are run one after another in list order, each as a
// separate run.
struct Options {
    QString targetHost;
    quint16 targetPort = 0;
    int mode = int(UdpStreamMode::VlorWrist);
    double seconds = 3.0;
    QStringList records = {QStringLiteral("off"), QStringLiteral("csv"), QStringLiteral("bvh")};
    bool spinReceiver = false;
};

// Reads the arguments as option and value pairs, starting after the program name. On false, error
// holds the message for the user, and out may already hold values from the options before the bad
// one.
bool parseOptions(const QStringList& args, Options* out, QString* error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Checked before the option's name, because each option takes a value: a lone unknown
        // option at the end is reported as a missing value.
        if (!hasValue) {
            *error = QStringLiteral("missing value after %1").arg(a);
            return false;
        }
        // Steps over the value, so the loop's own ++i lands on the next option.
        const QString v = args[++i];
        bool ok = true;
        if (a == QLatin1String("--target")) {
            const int colon = v.lastIndexOf(QLatin1Char(':'));
            const int port = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 0;
            if (colon <= 0 || !ok || port < 1 || port > 65535 || QHostAddress(v.left(colon)).isNull()) {
                *error = QStringLiteral("--target wants IP:PORT, got %1").arg(v);
                return false;
            }
            out->targetHost = v.left(colon);
            out->targetPort = quint16(port);
        } else if (a == QLatin1String("--mode")) {
            out->mode = v.toInt(&ok);
            if (!ok || out->mode < 0 || out->mode > 4) {
                *error = QStringLiteral("--mode wants 0..4");
                return false;
            }
        } else if (a == QLatin1String("--seconds")) {
            out->seconds = v.toDouble(&ok);
            // Written as a negated comparison so that NaN is refused as well: NaN > 0.1 is false,
            // while a plain NaN <= 0.1 would let it through. Infinity falls to the upper bound.
            if (!ok || !(out->seconds > 0.1) || out->seconds > 3600) {
                *error = QStringLiteral("--seconds wants a number of seconds");
                return false;
            }
        } else if (a == QLatin1String("--record")) {
            if (v != QLatin1String("off") && v != QLatin1String("csv") && v != QLatin1String("bvh")) {
                *error = QStringLiteral("--record wants off, csv or bvh");
                return false;
            }
            // Replaces the default list of three, so one format means a single run.
            out->records = {v};
        } else if (a == QLatin1String("--receiver")) {
            if (v != QLatin1String("block") && v != QLatin1String("spin")) {
                *error = QStringLiteral("--receiver wants block or spin");
                return false;
            }
            out->spinReceiver = v == QLatin1String("spin");
        } else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    return true;
}

// A plausible moving hand with skeleton, forearm, sensors and IMU, so every
// wire mode has something to send.
HandFrameSnapshot makeHand(int hand, std::int32_t frame)
{
    // The pose depends on the hand and the frame number alone, so every run sends the same motion.
    // timestampNs is left for the caller, which must set it at the hand-over.
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = frame;
    const float t = float(frame) / kHandRateHz;
    // Mirrors the x coordinates, so the two hands sit on opposite sides of the origin.
    const float side = hand == 0 ? -1.f : 1.f;
    s.ikValid = 1;
    s.ikStatus = 1;
    s.jointPos[0][0] = 0.10f * side, s.jointPos[0][1] = 0.02f, s.jointPos[0][2] = 0.15f;
    s.jointQuat[0][0] = 1.f;
    for (int f = 0; f < 5; ++f) {
        // Swings between 0.05 and 0.55 rad, with a phase shift per finger so that they don't move
        // as one.
        const float bend = 0.3f + 0.25f * std::sin(2.f * t + float(f));
        for (int k = 0; k < 4; ++k) {
            // Joint 0 is the root, then come four joints per finger: finger 0 has 1..4, finger 4
            // has 17..20, 21 joints in all.
            const int j = 1 + 4 * f + k;
            const float reach = 0.03f + 0.02f * float(k);
            s.jointPos[j][0] = s.jointPos[0][0] + side * (0.02f * float(f) - 0.04f);
            s.jointPos[j][1] = s.jointPos[0][1] + reach * std::cos(bend * float(k));
            s.jointPos[j][2] = s.jointPos[0][2] - reach * std::sin(bend * float(k));
            // A quaternion holds the half angle. With w first and only x set, this turns about the
            // x axis by bend * k; at k = 0 it is the identity.
            const float half = 0.5f * bend * float(k);
            s.jointQuat[j][0] = std::cos(half), s.jointQuat[j][1] = std::sin(half);
        }
    }
    s.forearmValid = 1;
    s.forearmPos[0] = s.jointPos[0][0], s.forearmPos[1] = s.jointPos[0][1] - 0.2f, s.forearmPos[2] = 0.15f;
    for (int i = 0; i < 6; ++i) {
        s.sensorValid[i] = 1;
        s.imuValid[i] = 1;
        // Sensors 0..4 sit on the last joint of each finger (4, 8, 12, 16, 20), sensor 5 on the
        // root joint.
        const int j = i < 5 ? 4 + 4 * i : 0;
        for (int c = 0; c < 3; ++c)
            s.sensorPos[i][c] = s.jointPos[j][c];
        s.sensorQuat[i][0] = 1.f;
        s.imuAccG[i][2] = 1.f;
        s.imuGyroDps[i][0] = 10.f * std::sin(t);
    }
    s.sourceImuValid = 1;
    s.sourceAccG[2] = 1.f;
    return s;
}

// The one clock for stamps, deadlines and receipt times. A steady clock does not jump when the
// system time is set, but its values mean something only on this machine, which is why latency is
// measured over loopback.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes an absolute time on nowNs's clock. A deadline already past returns at once, so a loop that
// fell behind catches up instead of shifting all later frames.
void sleepUntilNs(std::int64_t deadline)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
}

// Loopback receiver on its own thread: the latency of each datagram from the
// hand-over time it carries (hand modes: the header timestamp; body mode: the
// frame's timestamp, counted at its first arrival only).
class Receiver {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname reads it back for port().
    // The thread starts last, when socket and port are set. On failure no thread runs, and the
    // destructor closes the socket if there is one.
    bool open(bool spin, QString* error)
    {
        m_spin = spin;
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Wakes a blocking recv every 100 ms so that the thread can see m_quit; without it the
        // destructor's join would hang on a silent socket.
        const timeval tv{0, 100'000};
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0
            || ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // Asks for 1 MiB so that a burst can wait while the thread is off the CPU. The result is
        // not checked: the kernel may grant less, and the bench runs all the same.
        const int big = 1 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~Receiver()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then may the
        // socket close, since the thread still uses its descriptor until the join returns.
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

    void begin(bool body)
    {
        // Starts a new measurement. A datagram still under way from the previous one would be
        // counted here, so each sender waits 100 ms after its last frame before the results are
        // read.
        std::lock_guard lock(m_mutex);
        m_body = body;
        m_latencyNs.clear();
        m_stamps.clear();
        m_seenBody.clear();
        m_datagrams = 0;
        m_wrongSize = 0;
    }
    struct Result {
        std::vector<std::int64_t> latencyNs;
        std::vector<std::int64_t> stamps;   // same order as latencyNs
        std::int64_t datagrams = 0;
        std::int64_t wrongSize = 0;
    };
    Result take()
    {
        // Copies the results under the lock and leaves them in place; only begin() clears them.
        std::lock_guard lock(m_mutex);
        return {m_latencyNs, m_stamps, m_datagrams, m_wrongSize};
    }
    // Atomic because the receiver thread may be comparing against it at that moment. Call it
    // before begin(), so that the new measurement doesn't judge its first datagrams by the old
    // size.
    void expectBytes(std::size_t bytes) { m_expected = bytes; }

private:
    void run()
    {
        std::vector<std::uint8_t> buf(4096);
        while (!m_quit) {
            // In spin mode recv returns at once when nothing is there, and the loop keeps one CPU
            // busy; otherwise it sleeps until a datagram or the 100 ms timeout.
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), m_spin ? MSG_DONTWAIT : 0);
            if (n <= 0)
                continue;
            // Read before taking the lock, so that waiting for begin() or take() doesn't count as
            // latency.
            const std::int64_t at = nowNs();
            std::lock_guard lock(m_mutex);
            ++m_datagrams;
            // A datagram of another size is counted but not timed, because the stamp's place is
            // known only for the expected layout.
            if (std::size_t(n) != m_expected.load()) {
                ++m_wrongSize;
                continue;
            }
            std::uint64_t stamp = 0;
            // The stamp starts at byte 6 of a body datagram and byte 12 of a hand datagram. memcpy
            // is needed because neither place is aligned for 8 bytes within the buffer.
            // printMachineFloor writes to the same offsets, so change both together.
            std::memcpy(&stamp, buf.data() + (m_body ? 6 : 12), sizeof stamp);   // little-endian host
            if (m_body && !m_seenBody.insert(stamp).second)
                continue;   // the pacer repeats the held body frame
            m_latencyNs.push_back(at - std::int64_t(stamp));
            m_stamps.push_back(std::int64_t(stamp));
        }
    }

    int m_fd = -1;
    bool m_spin = false;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<std::size_t> m_expected{0};
    std::mutex m_mutex;
    bool m_body = false;
    std::vector<std::int64_t> m_latencyNs;
    std::vector<std::int64_t> m_stamps;
    std::unordered_set<std::uint64_t> m_seenBody;
    std::int64_t m_datagrams = 0;
    std::int64_t m_wrongSize = 0;
};

// Stage times of each direct-mode frame, keyed by its hand-over stamp.
class StageRecorder final : public FramePathProbe {
public:
    // A zero means the frame has not reached that stage.
    struct Times {
        std::int64_t queued = 0;
        std::int64_t taken = 0;
        std::int64_t sent = 0;
        bool direct = false;   // sent by the thread that handed it over
    };

    void mark(Stage stage, std::int64_t frameTimestampNs) override
    {
        // Taken before the lock, so that threads marking at the same time don't add their waiting
        // to the stage times.
        const std::int64_t at = nowNs();
        std::lock_guard lock(m_mutex);
        // Creates the entry at whichever stage comes first, so the stages of a frame may arrive
        // from different threads and in any order.
        Times& t = m_times[frameTimestampNs];
        switch (stage) {
        case Stage::Queued: t.queued = at; break;
        case Stage::TakenDirect: t.taken = at; t.direct = true; break;
        case Stage::TakenFromRing: t.taken = at; break;
        case Stage::Sent: t.sent = at; break;
        }
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_times.clear();
        // Makes room for 65'536 frames up front, so that no rehash under the lock disturbs a run.
        // At 240 frames a second that lasts about 273 s.
        m_times.reserve(1 << 16);
    }
    // The stage times of a frame; false when a stage is missing.
    bool times(std::int64_t stamp, Times* out)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_times.find(stamp);
        if (it == m_times.end())
            return false;
        *out = it->second;
        return out->queued != 0 && out->taken != 0 && out->sent != 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::int64_t, Times> m_times;
};

// Nearest rank, without interpolation. For 720 values and p = 0.99, 0.99 * 719 + 0.5 is 712.3, so
// the value at sorted index 712 is returned. The vector is taken by value because nth_element
// reorders it, and callers still need theirs in stamp order. Empty input gives 0.
std::int64_t percentile(std::vector<std::int64_t> v, double p)
{
    if (v.empty())
        return 0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// Runs the event loop until done() or the guard passes.
bool spinUntil(const std::function<bool()>& done, int guardMs)
{
    // done() is tested first, so a condition already met returns true without running any events.
    // A done() that stays false turns this into a plain wait that keeps the event loop alive, as
    // the 100 ms drains use it.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The counters run on across runs of the same controller, so a run's own share is after minus
// before.
struct RunFigures {
    std::int64_t handedOver = 0;   // hand frames
    std::vector<std::int64_t> handlerNs;   // onWorkerFrame's own time per frame
    std::int64_t bodyFrames = 0;   // body mode: poses given to setBodyFrame
    OutputCoordinator::Counters before;
    OutputCoordinator::Counters after;
    int recorded = 0;
    double seconds = 0;
};

// Does one measured run: applies the settings, starts the recorder, feeds frames from the hand
// threads while the main thread serves the event loop, then stops, drains and collects. A null rx
// sends to the target in opt. The controller is reused between runs, so whatever a run switches on
// must be off again at its end.
RunFigures runOnce(AppController& ctl, const Options& opt, const QString& record, const QString& storage,
                   Receiver* rx, StageRecorder* stages)
{
    RunFigures fig;
    const bool body = opt.mode == int(UdpStreamMode::MocapN4);
    OutputSettings s = ctl.outputSettings();
    s.udpEnabled = true;
    s.udpMode = opt.mode;
    s.sendHz = kHandRateHz;
    s.targetIp = rx ? QStringLiteral("127.0.0.1") : opt.targetHost;
    s.targetPort = rx ? rx->port() : opt.targetPort;
    s.storageDirectory = storage;
    s.recordFileFormat = record == QLatin1String("bvh") ? 1 : 0;
    // Recording is off in the settings and started separately below, so that its start can be
    // awaited before the first frame.
    s.record = false;
    ctl.applyOutputSettings(s);
    OutputCoordinator& out = ctl.outputCoordinator();
    const bool recording = record != QLatin1String("off");
    if (recording) {
        ctl.setTransportRecording(true);
        // Frames handed over before the recorder is up would be missing from the row count. A
        // recorder that fails to start is only reported; the run goes on, and its count shows the
        // result.
        if (!spinUntil([&] { return out.isRecording(); }, 5000))
            std::fprintf(stderr, "recorder did not start\n");
    }
    if (rx) {
        rx->expectBytes(udpDatagramBytes(opt.mode));
        rx->begin(body);
    }
    // Read after the settings and the recorder start, and before any hand thread exists, so that
    // only this run's frames fall into the difference.
    fig.before = out.counters();
    stages->clear();

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> handedOver{0};
    std::atomic<std::int64_t> bodyFrames{0};
    std::mutex handlerMutex;
    // Five milliseconds ahead, so that the threads are normally running before the first deadline.
    const std::int64_t start = nowNs() + 5'000'000;
    auto hand = [&](int h) {
        std::int32_t frame = 0;
        // The right hand starts half a period (4'166'666 ns) after the left, which spreads the
        // frames evenly at 240 a second. Deadlines advance by a fixed step from start, so a late
        // wake-up does not push back the later ones.
        for (std::int64_t due = start + h * (kPeriodNs / 2); !stop.load(); due += kPeriodNs) {
            sleepUntilNs(due);
            // Built before the stamp is taken, so the cost of making up a pose stays out of both
            // latency and handler time.
            HandFrameSnapshot snap = makeHand(h, ++frame);
            snap.timestampNs = nowNs();   // the hand-over moment
            ctl.onWorkerFrame(snap, 0);   // no session started: token 0 is current
            const std::int64_t spent = nowNs() - snap.timestampNs;
            handedOver.fetch_add(1);
            // Both hands append to one vector. The time was measured before the lock, so waiting
            // for the other hand doesn't show in it.
            std::lock_guard lock(handlerMutex);
            fig.handlerNs.push_back(spent);
        }
    };
    std::thread left(hand, 0), right(hand, 1);
    std::thread bodyThread;
    if (body) {
        bodyThread = std::thread([&] {
            // Static storage starts zeroed, so only the quaternions' first component and the
            // heights need setting; joint 10, for example, sits at y = 0.2.
            static float pos[64][3], rot[64][4];
            for (int j = 0; j < 64; ++j)
                rot[j][0] = 1.f, pos[j][1] = 0.02f * float(j);
            const quint8 buttons[2] = {0, 0};
            const float analog[4] = {0, 0, 0, 0};
            for (std::int64_t due = start; !stop.load(); due += kPeriodNs) {
                sleepUntilNs(due);
                out.setBodyFrame(pos, rot, quint64(nowNs()), buttons, analog);
                bodyFrames.fetch_add(1);
            }
        });
    }
    QElapsedTimer run;
    run.start();
    // The guard is a second longer than the run, so normally the elapsed time ends the wait.
    spinUntil([&] { return run.elapsed() >= qint64(opt.seconds * 1000); }, int(opt.seconds * 1000) + 1000);
    // The threads hold references to locals of this function and write to fig, so all must be
    // joined before fig is read or the function returns. A thread asleep at this moment still
    // hands over one more frame.
    stop = true;
    left.join();
    right.join();
    if (bodyThread.joinable())
        bodyThread.join();
    // Read after the joins, so that the time covers those last frames too.
    fig.seconds = double(run.elapsed()) / 1000.0;
    spinUntil([] { return false; }, 100);   // the last datagrams land
    fig.after = out.counters();
    fig.handedOver = handedOver.load();
    fig.bodyFrames = bodyFrames.load();
    if (recording) {
        // The writers may still be busy after the stop; the counts are read once both have ended,
        // or after 30 s at the latest.
        ctl.setTransportRecording(false);
        auto running = [&] {
            return out.csvRecorder()->isWriterRunning() || out.bvhRecorder()->isWriterRunning();
        };
        spinUntil([&] { return !running(); }, 30000);
        fig.recorded = record == QLatin1String("bvh") ? out.bvhRecorder()->frameCount()
                                                      : out.csvRecorder()->rowCount();
    }
    // The pacer would go on sending the held pose into the next measurement otherwise.
    if (body)
        out.clearBodyFrame();
    return fig;
}

// Where a datagram's time goes, stage by stage (hand modes, own receiver).
void printBreakdown(const Receiver::Result& r, const RunFigures& fig, StageRecorder* stages)
{
    // The four parts cut a datagram's latency at queued, taken and sent, so for one datagram they
    // add up exactly to the receiver's figure.
    constexpr int kParts = 4;
    std::vector<std::int64_t> parts[kParts];
    int direct = 0;
    int fromRing = 0;
    for (std::size_t i = 0; i < r.stamps.size(); ++i) {
        StageRecorder::Times t;
        // A frame lacking a stage is left out, so the breakdown can cover fewer datagrams than
        // were timed.
        if (!stages->times(r.stamps[i], &t))
            continue;
        (t.direct ? direct : fromRing) += 1;
        // Rebuilds the time of receipt: stamp 1'000'000 with a latency of 80'000 was received at
        // 1'080'000.
        const std::int64_t received = r.stamps[i] + r.latencyNs[i];
        parts[0].push_back(t.queued - r.stamps[i]);
        parts[1].push_back(t.taken - t.queued);
        parts[2].push_back(t.sent - t.taken);
        parts[3].push_back(received - t.sent);
    }
    if (parts[0].empty())
        return;
    const char* names[] = {"hand-over to output (session check, slot write)",
                           "output to a sender (ring + send-thread wake-up)",
                           "sender: conversion, encoding, send call",
                           "sent to received (receiver wake-up)"};
    std::printf("    breakdown over %zu datagrams (%d sent by the hand thread itself, %d through the ring), "
                "p50 / p99 / max us:\n", parts[0].size(), direct, fromRing);
    // Each part is ranked by itself, so the p99 values of the four rows need not add up to the p99
    // of the whole.
    for (int k = 0; k < kParts; ++k) {
        const auto& v = parts[k];
        std::printf("      %-50s %7.1f %7.1f %8.1f\n", names[k], double(percentile(v, 0.5)) / 1000.0,
                    double(percentile(v, 0.99)) / 1000.0, double(*std::max_element(v.begin(), v.end())) / 1000.0);
    }
    if (!fig.handlerNs.empty())
        std::printf("      %-50s %7.1f %7.1f %8.1f\n", "(onWorkerFrame returns, recorders included)",
                    double(percentile(fig.handlerNs, 0.5)) / 1000.0, double(percentile(fig.handlerNs, 0.99)) / 1000.0,
                    double(*std::max_element(fig.handlerNs.begin(), fig.handlerNs.end())) / 1000.0);
}

// What this machine charges for the road's bare minimum, nothing of the
// program involved, to the same receiver with datagrams of the mode's size:
// the hand thread sends the datagram itself (the direct road), or it wakes a
// sender thread (condition variable) that sends it (the road through a send
// thread). Our figures cannot go below the first.
void printMachineFloor(const Options& opt, Receiver* rx, bool handOver)
{
    const bool body = opt.mode == int(UdpStreamMode::MocapN4);
    const std::size_t bytes = udpDatagramBytes(opt.mode);
    rx->expectBytes(bytes);
    rx->begin(body);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(rx->port());
    auto sendStamped = [&](std::vector<std::uint8_t>& buf, std::int64_t stamp) {
        // Only the stamp is filled in; the receiver checks the size and reads the stamp, so the
        // rest can stay zero.
        std::memcpy(buf.data() + (body ? 6 : 12), &stamp, sizeof stamp);
        ::sendto(fd, buf.data(), buf.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    std::mutex mutex;
    std::condition_variable wake;
    // A single slot guarded by mutex, where 0 means empty. If the sender has not yet taken a stamp
    // when the next one comes, the older one is overwritten and its datagram is not sent.
    std::int64_t pending = 0;
    bool stop = false;
    std::thread sender;
    if (handOver) {
        sender = std::thread([&] {
            std::vector<std::uint8_t> buf(bytes, 0);
            while (true) {
                std::int64_t stamp;
                {
                    std::unique_lock lock(mutex);
                    // The predicate covers both spurious wake-ups and a notify that came while the
                    // sender was still sending.
                    wake.wait(lock, [&] { return pending != 0 || stop; });
                    if (stop)
                        break;
                    // Takes the stamp and empties the slot in one step under the lock; the send
                    // then runs outside it, so it cannot hold up the next hand-over.
                    stamp = std::exchange(pending, 0);
                }
                sendStamped(buf, stamp);
            }
        });
    }
    std::vector<std::uint8_t> own(bytes, 0);
    const std::int64_t start = nowNs() + 5'000'000;
    // Matches the load of both hands together: 3 s give 3 * 2 * 120 = 720 datagrams, half a period
    // apart.
    const int frames = int(opt.seconds * 2 * kHandRateHz);
    for (int i = 0; i < frames; ++i) {
        sleepUntilNs(start + i * (kPeriodNs / 2));
        if (!handOver) {
            sendStamped(own, nowNs());
            continue;
        }
        {
            std::lock_guard lock(mutex);
            // Stamped once the lock is held, so the figure starts with the wake-up and not with a
            // wait for the mutex.
            pending = nowNs();
        }
        wake.notify_one();
    }
    if (handOver) {
        {
            // stop is set under the mutex; set without it, it could fall between the sender's test
            // and its sleep, and the join would wait forever. The join comes before the socket
            // closes because the sender uses it.
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        sender.join();
    }
    ::close(fd);
    spinUntil([] { return false; }, 100);
    const Receiver::Result r = rx->take();
    // max_element returns end() for an empty vector, which must not be dereferenced, so no
    // datagrams print as 0.
    const std::int64_t maxNs = r.latencyNs.empty() ? 0 : *std::max_element(r.latencyNs.begin(), r.latencyNs.end());
    std::printf("machine floor, %s, %d frames/s: p50 %.1f us  p99 %.1f us  max %.1f us\n",
                handOver ? "bare wake-up of a sender thread + one send" : "bare send from the hand thread",
                2 * kHandRateHz, double(percentile(r.latencyNs, 0.5)) / 1000.0,
                double(percentile(r.latencyNs, 0.99)) / 1000.0, double(maxNs) / 1000.0);
    std::fflush(stdout);
}

void printFigures(const Options& opt, const QString& record, const RunFigures& fig, Receiver* rx,
                  StageRecorder* stages)
{
    // Takes a pointer to a counter member and returns its growth during the run, which spares a
    // subtraction for each printed field.
    const auto d = [&](quint64 OutputCoordinator::Counters::*field) { return fig.after.*field - fig.before.*field; };
    std::printf("mode %d (%s) record %-3s  %.1f s: handed over %lld, submitted %llu, sent %llu, failed %llu, "
                "ring drops %llu\n",
                opt.mode, qPrintable(udpModeName(opt.mode)), qPrintable(record), fig.seconds,
                static_cast<long long>(fig.handedOver), d(&OutputCoordinator::Counters::submittedFrames),
                d(&OutputCoordinator::Counters::sentDatagrams), d(&OutputCoordinator::Counters::failedDatagrams),
                d(&OutputCoordinator::Counters::ringDrops));
    if (fig.bodyFrames > 0)
        std::printf("    body poses given %lld; the pacer sends the held pose every tick, so the latency below "
                    "is a pose's hand-over to its first datagram, pacing wait included\n",
                    static_cast<long long>(fig.bodyFrames));
    if (rx) {
        const Receiver::Result r = rx->take();
        const auto us = [](std::int64_t ns) { return double(ns) / 1000.0; };
        const std::int64_t maxNs = r.latencyNs.empty() ? 0 : *std::max_element(r.latencyNs.begin(),
                                                                               r.latencyNs.end());
        std::printf("    received %lld datagrams (%lld of another size), %zu timed: hand-over to receipt "
                    "p50 %.1f us  p99 %.1f us  max %.1f us   (goal: p99 <= 150 us, max <= 1000 us)\n",
                    static_cast<long long>(r.datagrams), static_cast<long long>(r.wrongSize), r.latencyNs.size(),
                    us(percentile(r.latencyNs, 0.50)), us(percentile(r.latencyNs, 0.99)), us(maxNs));
        printBreakdown(r, fig, stages);
    }
    // The rate divides by the measured run time: 720 rows in 3.0 s print as 240.0 rows/s. With
    // recording off neither line is printed.
    if (record == QLatin1String("csv"))
        std::printf("    CSV rows %d (%.1f rows/s)\n", fig.recorded, fig.recorded / fig.seconds);
    else if (record == QLatin1String("bvh"))
        std::printf("    BVH frames %d (%.1f frames/s, both hands)\n", fig.recorded, fig.recorded / fig.seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Settings, user data and recordings go to a throw-away folder, never to
    // the user's own.
    QTemporaryDir sandbox;
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    // Set before the application and the controller are built, so that neither can look at the
    // user's own folders first.
    qputenv("XDG_CONFIG_HOME", sandbox.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", sandbox.filePath(QStringLiteral("sysconfig")).toUtf8());
    qputenv("ORVELLE_DATA_ROOT", sandbox.filePath(QStringLiteral("data")).toUtf8());
    qputenv("ORV_EXTRA_PORTS", QByteArray());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationName(QStringLiteral("orv-bench-framepath"));

    Options opt;
    QString error;
    // Exit code 2 means wrong arguments; 1 means the temporary folder or the receiver could not be
    // set up.
    if (!parseOptions(app.arguments(), &opt, &error)) {
        std::fprintf(stderr, "%s\nusage: orv-bench-framepath [--target HOST:PORT] [--mode N] [--seconds S] "
                             "[--record off|csv|bvh] [--receiver block|spin]\n", qPrintable(error));
        return 2;
    }
    // Stays null with --target, and each later step tests it to tell measuring from sending only.
    std::unique_ptr<Receiver> rx;
    if (opt.targetHost.isEmpty()) {
        rx = std::make_unique<Receiver>();
        if (!rx->open(opt.spinReceiver, &error)) {
            std::fprintf(stderr, "receiver: %s\n", qPrintable(error));
            return 1;
        }
    }

    AppController ctl;
    StageRecorder stages;
    if (rx)   // the breakdown needs our own receiver's times
        ctl.outputCoordinator().setFramePathProbe(&stages);
    std::printf("frame path: 2 hands x %d Hz through AppController::onWorkerFrame to %s\n", kHandRateHz,
                rx ? qPrintable(QStringLiteral("127.0.0.1:%1 (own receiver, %2)")
                                        .arg(rx->port())
                                        .arg(opt.spinReceiver ? QStringLiteral("polling") : QStringLiteral("sleeping in recv")))
                   : qPrintable(QStringLiteral("%1:%2 (send only)").arg(opt.targetHost).arg(opt.targetPort)));
    if (rx) {
        // Both floors are measured before the controller gets any frames, so its traffic does not
        // disturb them.
        printMachineFloor(opt, rx.get(), false);
        printMachineFloor(opt, rx.get(), true);
    }
    for (const QString& record : opt.records) {
        // A folder for each format, such as rec_csv, keeps the recordings of the runs apart.
        const QString storage = sandbox.filePath(QStringLiteral("rec_") + record);
        const RunFigures fig = runOnce(ctl, opt, record, storage, rx.get(), &stages);
        printFigures(opt, record, fig, rx.get(), &stages);
    }
    // stages is declared after ctl and so destroyed before it; detaching the probe keeps the
    // controller from holding a pointer to a dead object while it shuts down.
    ctl.outputCoordinator().setFramePathProbe(nullptr);
    return 0;
}
