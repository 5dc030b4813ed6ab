// Calibration solve times and accuracy: takes of a simulated hand 10 % larger
// than the seed (and one whose segments grew unevenly) are handed to the
// solver worker as a live calibration would (the last take, thumb motion,
// starts the clock) and then refined by a pinch solve; prints the times and
// the bone-length errors before and after, over several noise draws per level.
// Usage: orv-bench-calib [seeds]   (ORV_BENCH_CALIB_DETAIL=1: every segment)
#include "CalibSolveWorker.h"
#include "CalibrationText.h"
#include "ProfileStore.h"
#include "SyntheticTakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace orv;

namespace {

// Percent errors of fitted against true segment lengths, indexed finger then segment. All start at
// 0 so that accumulate can add to a fresh value.
struct Errors {
    double meanPct = 0, maxPct = 0;
    double segmentPct[5][3] = {};
};

// Reads the fitted lengths back from the saved profile, so the figure covers what was really
// written. A profile that can't be loaded or parsed gives -1 for mean and maximum, which no real
// error can be.
Errors lengthErrors(const QString& profile, const handmodel::HandGeometry& truth)
{
    QString text;
    BoneLengths b;
    Errors e;
    if (!loadProfileText(profile, &text) || !parseBoneLengths(text, &b, nullptr))
        return {-1, -1, {}};
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s) {
            // The model keeps metres, the profile millimetres: a true 0.040 m becomes 40 mm, and a
            // fitted 38 mm then counts as 5 %.
            const double mm = truth.finger[f].length[s] * 1000.0;
            const double pct = 100.0 * std::fabs(b.mm[f][s] - mm) / mm;
            e.segmentPct[f][s] = pct;
            // 5 fingers by 3 segments make 15 shares, so the running sum ends as the mean.
            e.meanPct += pct / 15.0;
            e.maxPct = std::max(e.maxPct, pct);
        }
    return e;
}

// Sorts its own copy, leaving the caller's order alone. An even count takes the upper middle
// value: of four, the third.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Worst of a and b, segment by segment; the means averaged over count.
void accumulate(Errors* into, const Errors& e, int count)
{
    // Called once per draw with the total number of draws, so the shares add up to the mean: five
    // draws of 4 % add 0.8 each.
    into->meanPct += e.meanPct / count;
    into->maxPct = std::max(into->maxPct, e.maxPct);
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            into->segmentPct[f][s] = std::max(into->segmentPct[f][s], e.segmentPct[f][s]);
}

// Runs the solver worker on its own thread and turns its signals into state the calling thread can
// wait for. m_done and m_progress are touched on the calling thread alone, so they need no lock.
class Rig {
public:
    Rig(const QString& profile) : m_profile(profile)
    {
        m_worker = new CalibSolveWorker;
        m_worker->moveToThread(&m_thread);
        // The receiver object lives in the constructing thread, so the lambda is queued there and
        // runs inside wait(); without it, it would run on the worker's thread.
        QObject::connect(m_worker, &CalibSolveWorker::finished, &m_receiver, [this](bool ok, QString, bool) { m_done = ok; });
        QObject::connect(m_worker, &CalibSolveWorker::progress, &m_receiver, [this](QString l) { m_progress << l; });
        m_thread.start();
    }
    ~Rig()
    {
        // The thread must have ended before the worker is deleted from here, or a slot could still
        // be running on it.
        m_thread.quit();
        m_thread.wait();
        delete m_worker;
    }
    // A basic then a pinch solve from the seed profile; the two times (ms),
    // false when one of them fails.
    bool solve(const calibtest::TakeSet& takes, double* basicMs, double* pinchMs, const handmodel::HandGeometry& truth,
               Errors* basic, Errors* pinch)
    {
        QString seedText;
        loadDefaultCalibToml(Right, &seedText);
        // Overwrites the previous draw's result, so each draw starts from the same lengths.
        saveProfileText(m_profile, seedText);
        // Cleared before the solve is queued; a result left from the last run would end the wait
        // at once.
        m_done.reset();
        m_progress.clear();
        m_worker->noteSolveQueued();
        QMetaObject::invokeMethod(m_worker, "runLive", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, m_profile));
        // The first progress line shows that the live solve has begun; takes handed over earlier
        // would be forgotten.
        wait([&] { return !m_progress.isEmpty(); });
        m_worker->notifyTake("open_static", takes.basic[0]);
        m_worker->notifyTake("fist_static", takes.basic[1]);
        m_worker->notifyTake("repeated_fist", takes.basic[2]);
        // The user records the thumb while the earlier stages run.
        wait([&] { return m_progress.contains(QStringLiteral("正在计算四指长度…")); });
        // The awaited text only announces the four-finger stage. The pause lets that work advance
        // before the clock starts, as it would while a user records the thumb.
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        m_worker->notifyTake("thumb_motion", takes.basic[3]);
        wait([&] { return m_done.has_value(); });
        *basicMs = t.nsecsElapsed() / 1e6;
        // Kept now because m_done is reused for the pinch solve.
        const bool basicOk = *m_done;
        *basic = lengthErrors(m_profile, truth);

        m_done.reset();
        t.restart();
        m_worker->noteSolveQueued();
        // Works on the same profile path, so it starts from what the basic solve left there. The
        // clock already runs, so the hop to the worker's thread is included.
        QMetaObject::invokeMethod(m_worker, "runPinch", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, m_profile),
                                  Q_ARG(QString, takes.pinch[0]), Q_ARG(QString, takes.pinch[1]),
                                  Q_ARG(QString, takes.pinch[2]), Q_ARG(QString, takes.pinch[3]), Q_ARG(double, 0.0));
        wait([&] { return m_done.has_value(); });
        *pinchMs = t.nsecsElapsed() / 1e6;
        *pinch = lengthErrors(m_profile, truth);
        return basicOk && *m_done;
    }

private:
    // Pumps this thread's events, without which the queued signals would never arrive and the
    // condition could not change. It has no time limit, so the condition must be one the worker is
    // sure to meet.
    static void wait(const std::function<bool()>& cond)
    {
        while (!cond())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    QString m_profile;
    QThread m_thread;
    CalibSolveWorker* m_worker;
    QObject m_receiver;
    // Empty while a solve is running, then its success flag.
    std::optional<bool> m_done;
    QStringList m_progress;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so the divisions by seeds stay
    // valid.
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Presence alone counts, whatever the value.
    const bool detail = qEnvironmentVariableIsSet("ORV_BENCH_CALIB_DETAIL");
    QTemporaryDir dir;
    // Declared after the folder, so the worker's thread stops before the folder is removed.
    Rig rig(dir.path() + "/hand_profile_right.bin");

    struct Hand {
        const char* name;
        double scale[3];
    };
    const Hand hands[] = {{"10 % larger than the seed", {1.10, 1.10, 1.10}},
                          {"grown unevenly (x1.16, x1.02, x1.10)", {1.16, 1.02, 1.10}}};
    struct Noise {
        double mm, deg;
    };
    const Noise noises[] = {{0, 0}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}, {1.0, 1.0}};
    std::printf("calibration solve, %d noise draws (seeds 0..%d) per noise level\n", seeds, seeds - 1);
    for (const Hand& hand : hands) {
        // A fresh copy for each hand, so the scales never compound.
        handmodel::HandGeometry truth = handmodel::defaultGeometry();
        for (auto& finger : truth.finger)
            for (int s = 0; s < 3; ++s)
                finger.length[s] *= hand.scale[s];
        std::printf("hand %s:\n", hand.name);
        for (const Noise& noise : noises) {
            std::vector<double> basicMs, pinchMs;
            Errors basicErr, pinchErr, seedErr;
            int failed = 0;
            for (int seed = 0; seed < seeds; ++seed) {
                // Each draw reuses the takes folder; that works because solve() returns only after
                // both solves have reported.
                const calibtest::TakeSet takes = calibtest::writeTakeSet(
                    dir.path() + QStringLiteral("/takes"), true, truth, noise.mm, noise.deg, unsigned(seed));
                double b = 0, p = 0;
                Errors be, pe;
                failed += rig.solve(takes, &b, &p, truth, &be, &pe) ? 0 : 1;
                basicMs.push_back(b);
                pinchMs.push_back(p);
                accumulate(&basicErr, be, seeds);
                accumulate(&pinchErr, pe, seeds);
            }
            {
                // The seed's error does not depend on the noise draw, so one measurement per level
                // is enough. It uses its own file, apart from the rig's profile.
                QString seedText;
                loadDefaultCalibToml(Right, &seedText);
                const QString seedProfile = dir.path() + "/seed_profile.bin";
                saveProfileText(seedProfile, seedText);
                seedErr = lengthErrors(seedProfile, truth);
            }
            std::printf("  coil noise %.1f mm / %.1f deg:%s\n", noise.mm, noise.deg,
                        failed ? qPrintable(QStringLiteral(" %1 solve(s) FAILED").arg(failed)) : "");
            std::printf("    basic: last take -> profile written  median %.1f ms  (goal: well under a second)\n",
                        median(basicMs));
            std::printf("    pinch: last take -> profile written  median %.1f ms\n", median(pinchMs));
            std::printf("    bone-length error, mean over draws of the mean / worst segment: seed %.2f %% / %.2f %%,"
                        " after basic %.2f %% / %.2f %%, after pinch %.2f %% / %.2f %%  (goal: every segment within 6 %%)\n",
                        seedErr.meanPct, seedErr.maxPct, basicErr.meanPct, basicErr.maxPct, pinchErr.meanPct,
                        pinchErr.maxPct);
            if (detail)
                for (int f = 0; f < 5; ++f)
                    std::printf("      finger %d worst after basic %5.2f %5.2f %5.2f %%, after pinch %5.2f %5.2f %5.2f %%\n",
                                f, basicErr.segmentPct[f][0], basicErr.segmentPct[f][1], basicErr.segmentPct[f][2],
                                pinchErr.segmentPct[f][0], pinchErr.segmentPct[f][1], pinchErr.segmentPct[f][2]);
        }
    }
    return 0;
}
