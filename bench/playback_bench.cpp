// Playback of a long CSV session: writes a two-hand session with the
// recorder's own writer (one hour at 120 Hz by default), then times opening
// it, seeks to 20 random rows and 100 steps backward from the end, each
// through the real player. Prints figures; asserts nothing.
//   orv-bench-playback [minutes] [folder]   (an existing folder is reused)
#include "BenchHandFrames.h"
#include "CsvSessionWriter.h"
#include "OutputFrame.h"
#include "PlaybackCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace orv;

namespace {

// Adds one left and one right row per step, so rows counts sampling instants and 2 * rows rows are
// written. The result is that of close(); an error found there makes this return false, and main
// then exits with 1.
bool writeSession(const QString& dir, int rows)
{
    CsvSessionWriter w;
    QString error;
    if (!w.openInFolder(dir, &error)) {
        std::printf("cannot write the session: %s\n", qPrintable(error));
        return false;
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rows; ++i) {
        w.addRow(makeCsvRow(makeRootRelativeFrame(benchHandFrame(0, i), 1)));
        w.addRow(makeCsvRow(makeRootRelativeFrame(benchHandFrame(1, i), 1)));
        // Flushing only when a buffer reports full keeps the writes in batches. The cost falls
        // inside the timed loop, so the printed seconds include it.
        if (w.anyBufferFull())
            w.flushBuffers();
    }
    // Closed before the figures are printed, so the elapsed time covers closing the files and
    // error is already filled in for the message.
    const bool ok = w.close(&error);
    std::printf("wrote %d rows in %.1f s%s\n", w.rowsWritten(), double(t.nsecsElapsed()) / 1e9,
                ok ? "" : qPrintable(QStringLiteral(" (error: %1)").arg(error)));
    return ok;
}

void printMs(const char* what, std::vector<double> ms, int failures)
{
    // The vector is a by-value copy, so sorting leaves the caller's order alone. The p50 is the
    // element at size / 2: index 10 of 20 seeks, index 50 of 100 steps. An empty vector prints
    // zeros.
    std::sort(ms.begin(), ms.end());
    const double p50 = ms.empty() ? 0 : ms[ms.size() / 2];
    const double max = ms.empty() ? 0 : ms.back();
    std::printf("%-28s n %3zu  p50 %7.3f ms  max %7.3f ms  failed %d   (goal: each <= 10 ms)\n", what, ms.size(), p50,
                max, failures);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the lower bound turns that into a one-minute
    // session.
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QTemporaryDir tmp;
    // Without a folder argument the session lives in tmp, which deletes it when main returns; a
    // named folder stays and can be reused by the next run.
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
    // Sampling instants, not file rows: 60 minutes give 60 * 60 * 120 = 432000, for which
    // writeSession adds 864000 rows.
    const int rows = minutes * 60 * 120;
    // This one file decides whether a session exists. If it does, nothing is written and the data
    // keep their own length, so use another folder to measure another length.
    if (!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("joints_position.csv")))) {
        QDir().mkpath(dir);
        if (!writeSession(dir, rows))
            return 1;
    }
    qint64 bytes = 0;
    for (const char* name : {"joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv"})
        bytes += QFileInfo(QDir(dir).filePath(QLatin1String(name))).size();
    std::printf("session: %d min two-hand, %.2f GB in three files\n", minutes, double(bytes) / 1e9);

    PlaybackCoordinator player;
    int progressCalls = 0;
    QString error;
    QElapsedTimer t;
    t.start();
    // The progress callback runs inside the timed open, so it does no more than count.
    const bool opened = player.openSession(dir, &error, [&](std::int64_t, std::int64_t) {
        ++progressCalls;
        return true;
    });
    const double openMs = double(t.nsecsElapsed()) / 1e6;
    if (!opened) {
        std::printf("open failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("open: %.0f ms for %d rows, %d progress reports   (goal: <= 2000 ms)\n", openMs, player.frameCount(),
                progressCalls);

    int shownIndex = -1;
    // A connection without a context object calls the lambda directly in the emitting thread. No
    // event loop runs here, so an index counts as shown only if the signal is emitted before seek
    // or stepBackward returns.
    QObject::connect(&player, &PlaybackCoordinator::positionChanged, [&](int index, int, qint64, qint64) {
        shownIndex = index;
    });
    // The fixed seed repeats the same targets from run to run for a session of the same length,
    // which keeps the seek figures comparable.
    std::mt19937 rng(14);
    // Both bounds are inclusive, hence the minus one; the session needs at least one frame for the
    // range to be valid.
    std::uniform_int_distribution<int> anyRow(0, player.frameCount() - 1);
    std::vector<double> seekMs;
    int seekFailures = 0;
    for (int i = 0; i < 20; ++i) {
        const int target = anyRow(rng);
        t.restart();
        player.seek(target);
        seekMs.push_back(double(t.nsecsElapsed()) / 1e6);
        // The comparison adds 1 when the index last signalled is not the requested one. It comes
        // after the time is taken, so it costs the measurement nothing.
        seekFailures += shownIndex != target;
    }
    printMs("seek to a random row:", seekMs, seekFailures);

    // This untimed seek puts the player on the last row, so the steps run backward from there and
    // need 100 rows before it.
    player.seek(player.frameCount() - 1);
    std::vector<double> stepMs;
    int stepFailures = 0;
    for (int i = 0; i < 100; ++i) {
        // Read before the timer restarts, because stepBackward changes the current index.
        const int expected = player.currentIndex() - 1;
        t.restart();
        player.stepBackward();
        stepMs.push_back(double(t.nsecsElapsed()) / 1e6);
        stepFailures += shownIndex != expected;
    }
    printMs("step backward from the end:", stepMs, stepFailures);
    return 0;
}
