// Stop and hang-up during the parameter download: for each step (version, TX
// header, TX chunk, RX channels 0..5) a glove on a pty (orvelle-glove-sim)
// leaves the step's request unanswered or hangs up on it, and the session
// manager's worker is stopped 100 ms into the wait. Prints the time from the
// stop call, and from the hang-up, to the worker's end (its finished signal,
// after it closed the port).
// Usage: orv-bench-download-stop [runs per case]
#include "HandWorker.h"
#include "SessionManager.h"

#include "SimGloveProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace orv;

namespace {

struct Step {
    const char* name;
    int command;
};

const Step kSteps[] = {{"version", 1},   {"tx", 30200},   {"tx-chunk", 30201}, {"rx0", 30230}, {"rx1", 30231},
                       {"rx2", 30232},   {"rx3", 30233},  {"rx4", 30234},      {"rx5", 30235}};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool logHasRequest(const QString& path, int command)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = "FRAME " + QByteArray::number(command);
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QByteArray what = line.mid(line.indexOf(' ') + 1);
        if (what == head || what.startsWith(head + ' '))
            return true;
    }
    return false;
}

// Milliseconds from the stop (or the hang-up) to the worker's end; -1 when the run broke.
double runOnce(const Step& step, bool hangUp)
{
    QTemporaryDir dir;
    qputenv("ORVELLE_DATA_ROOT", dir.path().toUtf8());
    const QString link = dir.path() + "/glove";
    const QString log = dir.path() + "/glove.log";
    testsupport::SimGloveProcess sim;
    const std::string fault = std::string(hangUp ? "--fault-hangup-at=" : "--fault-no-reply=") + step.name;
    if (!sim.startOnLink("left", link.toStdString(), {"--log", log.toStdString(), fault}))
        return -1;
    SessionManager sessions([](const QString&) {});
    // Taken on the worker's thread as it ends: no event-loop delay in the figure.
    std::atomic<std::int64_t> endedNs{0};
    sessions.startHand(0, link, 921600, [&](HandWorker* w, int) {
        QObject::connect(w, &HandWorker::finished, w, [&endedNs] { endedNs = nowNs(); }, Qt::DirectConnection);
    });
    QElapsedTimer guard;
    guard.start();
    while (!logHasRequest(log, step.command) && guard.elapsed() < 15000)
        QThread::msleep(1);
    if (guard.elapsed() >= 15000) {
        sessions.stopAll();
        return -1;
    }
    std::int64_t startNs = 0;
    if (hangUp) {
        // The simulator takes the link away as it hangs up.
        while (QFileInfo::exists(link) && guard.elapsed() < 15000)
            QThread::usleep(200);
        startNs = nowNs();
        while (endedNs == 0 && guard.elapsed() < 15000)
            QThread::usleep(200);
    } else {
        QThread::msleep(100);
        startNs = nowNs();
        sessions.stopHand(Left);
    }
    const std::int64_t ended = endedNs;
    sessions.stopAll();
    // A poller held off the CPU may see the link go after the worker ended: 0.
    return ended == 0 ? -1 : std::max(0.0, double(ended - startNs) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!qEnvironmentVariableIsSet("ORV_BIN_DIR"))
        qputenv("ORV_BIN_DIR", QByteArray::fromStdString(
                                   std::filesystem::read_symlink("/proc/self/exe").parent_path().string()));
    std::printf("download stop/hang-up to the worker's end, %d run(s) per case (goal 200 ms)\n", runs);
    std::printf("%-9s %12s %12s %14s %14s\n", "step", "stop p50", "stop max", "hang-up p50", "hang-up max");
    double worst = 0;
    for (const Step& step : kSteps) {
        double figures[2][2] = {};
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<double> ms;
            for (int r = 0; r < runs; ++r)
                ms.push_back(runOnce(step, kind == 1));
            std::sort(ms.begin(), ms.end());
            figures[kind][0] = ms[ms.size() / 2];
            figures[kind][1] = ms.back();
            worst = std::max(worst, ms.back());
        }
        std::printf("%-9s %9.1f ms %9.1f ms %11.1f ms %11.1f ms\n", step.name, figures[0][0], figures[0][1],
                    figures[1][0], figures[1][1]);
    }
    std::printf("worst %.1f ms (goal 200 ms; -1: a run broke); a stop's figure holds the port close's\n"
                "30 ms pause after the stream-off command, a hang-up's has none (the line takes no command)\n",
                worst);
    return 0;
}
