// Calibration solve times and accuracy: takes of a simulated hand 10 % larger
// than the seed are handed to the solver worker as a live calibration would
// (the last take, thumb motion, starts the clock) and then refined by a pinch
// solve; prints the times and the bone-length errors before and after.
// Usage: orv-bench-calib [runs]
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
#include <optional>
#include <vector>

using namespace orv;

namespace {

constexpr double kScale = 1.10;

struct Errors {
    double meanPct = 0, maxPct = 0;
};

Errors lengthErrors(const QString& profile)
{
    QString text;
    BoneLengths b;
    Errors e;
    if (!loadProfileText(profile, &text) || !parseBoneLengths(text, &b, nullptr))
        return {-1, -1};
    const handmodel::HandGeometry seed = handmodel::defaultGeometry();
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s) {
            const double truth = seed.finger[f].length[s] * 1000.0 * kScale;
            const double pct = 100.0 * std::fabs(b.mm[f][s] - truth) / truth;
            if (qEnvironmentVariableIsSet("ORV_BENCH_CALIB_DETAIL"))
                std::printf("    finger %d segment %d: %.2f mm (simulated %.2f)\n", f, s, b.mm[f][s], truth);
            e.meanPct += pct / 15.0;
            e.maxPct = std::max(e.maxPct, pct);
        }
    return e;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString profile = dir.path() + "/hand_profile_right.bin";

    struct Noise {
        double mm, deg;
    };
    const Noise noises[] = {{0, 0}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}, {1.0, 1.0}};
    std::printf("calibration solve, hand %.0f %% larger than the seed, %d runs each\n", (kScale - 1) * 100, runs);
    for (const Noise& noise : noises) {
        const calibtest::TakeSet takes = calibtest::writeTakeSet(
            dir.path() + QStringLiteral("/takes_%1").arg(noise.mm), true, kScale, 0, noise.mm, noise.deg);
        QThread thread;
        auto* worker = new CalibSolveWorker;
        worker->moveToThread(&thread);
        QObject receiver;
        std::optional<bool> done;
        QStringList progress;
        QObject::connect(worker, &CalibSolveWorker::finished, &receiver, [&](bool ok, QString, bool) { done = ok; });
        QObject::connect(worker, &CalibSolveWorker::progress, &receiver, [&](QString l) { progress << l; });
        thread.start();
        auto wait = [&](const std::function<bool()>& cond) {
            while (!cond()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
        };

        std::vector<double> basicMs, pinchMs;
        Errors seedErr, basicErr, pinchErr;
        for (int r = 0; r < runs; ++r) {
            QString seedText;
            loadDefaultCalibToml(Right, &seedText);
            saveProfileText(profile, seedText);
            seedErr = lengthErrors(profile);

            done.reset();
            progress.clear();
            worker->noteSolveQueued();
            QMetaObject::invokeMethod(worker, "runLive", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, profile));
            wait([&] { return !progress.isEmpty(); });
            worker->notifyTake("open_static", takes.basic[0]);
            worker->notifyTake("fist_static", takes.basic[1]);
            worker->notifyTake("repeated_fist", takes.basic[2]);
            // The user records the thumb while the earlier stages run.
            wait([&] { return progress.contains(QStringLiteral("正在计算四指长度…")); });
            QThread::msleep(300);
            QElapsedTimer t;
            t.start();
            worker->notifyTake("thumb_motion", takes.basic[3]);
            wait([&] { return done.has_value(); });
            basicMs.push_back(t.nsecsElapsed() / 1e6);
            basicErr = lengthErrors(profile);

            done.reset();
            t.restart();
            worker->noteSolveQueued();
            QMetaObject::invokeMethod(worker, "runPinch", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, profile),
                                      Q_ARG(QString, takes.pinch[0]), Q_ARG(QString, takes.pinch[1]),
                                      Q_ARG(QString, takes.pinch[2]), Q_ARG(QString, takes.pinch[3]), Q_ARG(double, 0.0));
            wait([&] { return done.has_value(); });
            pinchMs.push_back(t.nsecsElapsed() / 1e6);
            pinchErr = lengthErrors(profile);
        }
        thread.quit();
        thread.wait();
        delete worker;
        std::printf("coil noise %.1f mm / %.1f deg:\n", noise.mm, noise.deg);
        std::printf("  basic: last take -> profile written  median %.1f ms  (goal: well under the 3 s countdown of a step)\n",
                    median(basicMs));
        std::printf("  pinch: last take -> profile written  median %.1f ms\n", median(pinchMs));
        std::printf("  bone-length error, mean / max over 15 segments: seed %.2f %% / %.2f %%, after basic %.3f %% / %.3f %%,"
                    " after pinch %.3f %% / %.3f %%  (goal: segments within 6 %%)\n",
                    seedErr.meanPct, seedErr.maxPct, basicErr.meanPct, basicErr.maxPct, pinchErr.meanPct, pinchErr.maxPct);
    }
    return 0;
}
