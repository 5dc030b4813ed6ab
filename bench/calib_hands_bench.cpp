// Guided calibration over a population of hands: for each of 20 simulated
// hands of their own (random segment lengths, moved finger bases, their own
// distal coupling, pinches on the pads, fingers moving on their own; 0.5 mm /
// 0.5 deg noise) the basic and pinch takes are recorded from the glove's
// stream as the guided steps record them (the module-to-fingertip run during
// the flat hand included), solved, and the profile saved. Prints per hand the
// segment error after basic and after pinch, and the joint error of the 15
// moving joints (the five finger bases apart: the calibration moves them) with
// the seed profile, in the calibrating session and in a new session that
// loads the saved profile; then median and worst hand beside the goals.
// Usage: orv-bench-calib-hands [hands]   (default 20; runs in simulated time)
// ORV_BENCH_HAND_PARTS keeps some of each hand's differences (see handFor),
// ORV_BENCH_NOISE_MM sets the noise, ORV_BENCH_VERBOSE=1 prints the lengths.
// The live solve gets the runtime's coil shift after the flat hand, as the
// calibration tab hands it over.
#include "CalibCaptureBuffer.h"
#include "CalibSolveWorker.h"
#include "CalibSteps.h"
#include "CalibrationText.h"
#include "CoilShiftText.h"
#include "DataPaths.h"
#include "GestureSource.h"
#include "GloveSimEngine.h"
#include "HandWorker.h"
#include "ProfileStore.h"
#include "SimHand.h"
#include "SimTruthJoin.h"
#include "TakeArchive.h"
#include "UserStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

using namespace orv;

namespace {

const QString kUser = QStringLiteral("bench");
constexpr double kRateHz = 120.0;

std::string writeBlob(const QString& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = (dir + "/" + QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct SegmentError {
    double meanPct = -1, worstPct = -1;
};

SegmentError segmentError(const handmodel::HandGeometry& truth)
{
    QString text;
    BoneLengths b;
    if (!loadProfileText(profilePath(Right, kUser), &text) || !parseBoneLengths(text, &b, nullptr))
        return {};
    SegmentError e{0, 0};
    // ORV_BENCH_VERBOSE: each finger's fitted lengths against the hand's.
    if (qEnvironmentVariableIsSet("ORV_BENCH_VERBOSE"))
        for (int f = 0; f < 5; ++f)
            std::printf("       finger %d  fit %6.2f %6.2f %6.2f  truth %6.2f %6.2f %6.2f mm\n", f, b.mm[f][0],
                        b.mm[f][1], b.mm[f][2], truth.finger[f].length[0] * 1000, truth.finger[f].length[1] * 1000,
                        truth.finger[f].length[2] * 1000);
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s) {
            const double mm = truth.finger[f].length[s] * 1000.0;
            const double pct = 100.0 * std::fabs(b.mm[f][s] - mm) / mm;
            e.meanPct += pct / 15.0;
            e.worstPct = std::max(e.worstPct, pct);
        }
    return e;
}

void waitFor(const std::function<bool()>& cond)
{
    while (!cond())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One program session on the glove: a sensor runtime and a hand worker with
// the user's profile, as a session start makes them.
struct Session {
    orvelle_magsensor::Runtime runtime;
    std::unique_ptr<HandWorker> worker;
    HandFrameSnapshot last;
    bool fresh = false;

    bool open(const std::vector<std::string>& blobs)
    {
        std::vector<std::string> info, errors;
        if (!runtime.initialize(blobs, kRateHz, orvelle_magsensor::Handedness::Right, &info, &errors))
            return false;
        worker = std::make_unique<HandWorker>(Right);
        worker->setUserName(kUser);
        QString error;
        if (!worker->createIk(Right, &error))
            return false;
        QObject::connect(worker.get(), &HandWorker::frameReady, [this](const HandFrameSnapshot& s) {
            last = s;
            fresh = true;
        });
        // What a session start does with a profile that keeps a coil shift.
        QString text;
        CoilShift shift;
        if (loadProfileText(profilePath(Right, kUser), &text) && readCoilShift(text, &shift))
            runtime.setCoilOffsets(shift.mm);
        return true;
    }
};

class HandRun {
public:
    HandRun(const glovesim::GloveSimConfig& config, const QString& dir)
        : m_glove(config, 0), m_gestures(config.gestures)
    {
        m_blobs.push_back(writeBlob(dir, "tx", m_glove.txBlob()));
        for (int c = 0; c < 6; ++c)
            m_blobs.push_back(writeBlob(dir, "rx" + std::to_string(c), m_glove.rxBlob(c)));
        m_t = m_glove.nowNs();
    }
    const std::vector<std::string>& blobs() const { return m_blobs; }

    // Streams seconds of the glove into the session; solved frames go to collect.
    void stream(Session& s, double seconds, std::vector<HandFrameSnapshot>* collect = nullptr)
    {
        const std::int64_t period = std::int64_t(1e9 / kRateHz);
        for (int n = 0; n < int(seconds * kRateHz); ++n) {
            m_t += period;
            m_glove.advanceTo(m_t);
            const std::vector<std::uint8_t> bytes = m_glove.takeAll();
            s.runtime.processBytes(bytes.data(), bytes.size(), m_frames);
            s.fresh = false;
            s.worker->processFrames(m_frames, m_t, 0.1);
            if (!s.fresh || m_frames.empty())
                continue;
            if (const auto truth = m_glove.truthFor(std::uint32_t(m_frames.back().sequence))) {
                std::vector<double> joints(63);
                for (int j = 0; j < 21; ++j)
                    for (int k = 0; k < 3; ++k)
                        joints[3 * j + k] = truth->joints[j].p[k];
                m_truth[std::uint32_t(m_frames.back().sequence)] = std::move(joints);
            }
            if (collect)
                collect->push_back(s.last);
        }
    }

    calibtest::JointError measure(Session& s)
    {
        m_gestures->cue(glovesim::Gesture::Free);
        stream(s, 1.0);
        std::vector<HandFrameSnapshot> frames;
        stream(s, 8.0, &frames);
        return calibtest::jointError(frames, m_truth);
    }

    // The guided steps of one table as the calibration records them; false
    // with a reason when a take cannot be made.
    // The runtime's coil shift after the flat hand goes to shift.
    bool record(Session& s, std::span<const CalibStep> steps, CoilShift* shift, QString* why)
    {
        for (const CalibStep& step : steps) {
            const std::string name = step.name;
            const auto gesture = glovesim::gestureForStep(name);
            // The fist is held through the countdown before the repeated fists.
            m_gestures->cue(name == "repeated_fist" ? glovesim::Gesture::Fist : *gesture);
            stream(s, step.prepSeconds);
            m_gestures->cue(*gesture);
            const bool flatHand = name == "open_static";
            if (flatHand)
                s.runtime.startMod2FtCalib();
            CalibCaptureBuffer buffer;
            buffer.start(captureCapacity(step.captureSeconds), step.id);
            s.worker->setCaptureSink(&buffer);
            stream(s, step.captureSeconds);
            s.worker->setCaptureSink(nullptr);
            std::vector<CalibCaptureItem> items = buffer.take();
            if (flatHand && s.runtime.mod2FtCalibState() != orvelle_magsensor::Mod2FtCalibState::Done) {
                *why = QString::fromUtf8(s.runtime.mod2FtCalibStatusMessage());
                return false;
            }
            if (flatHand && shift)
                s.runtime.coilOffsets(shift->mm);
            if (items.size() < minimumSamples(step.captureSeconds)) {
                *why = QStringLiteral("too few samples in %1").arg(step.name);
                return false;
            }
            QDir().mkpath(calibSlotDir(Right, kUser));
            if (!writeTakeNpz(calibSlotFile(Right, kUser, step.name), QStringLiteral("right"), step.name, items, why))
                return false;
        }
        return true;
    }

private:
    glovesim::GloveSimEngine m_glove;
    std::shared_ptr<glovesim::GestureSource> m_gestures;
    std::vector<std::string> m_blobs;
    std::vector<orvelle_magsensor::Frame> m_frames;
    std::unordered_map<std::uint32_t, std::vector<double>> m_truth;
    std::int64_t m_t = 0;
};

class Solver {
public:
    Solver()
    {
        m_worker = new CalibSolveWorker;
        m_worker->moveToThread(&m_thread);
        QObject::connect(m_worker, &CalibSolveWorker::finished, &m_receiver,
                         [this](bool ok, QString message, bool) { m_done = ok, m_message = message; });
        QObject::connect(m_worker, &CalibSolveWorker::progress, &m_receiver, [this](QString) { ++m_progress; });
        m_thread.start();
    }
    ~Solver()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_worker;
    }
    bool basic(const CoilShift& shift, QString* why)
    {
        m_done.reset();
        m_worker->noteSolveQueued();
        m_progress = 0;
        QMetaObject::invokeMethod(m_worker, "runLive", Qt::QueuedConnection, Q_ARG(int, 1),
                                  Q_ARG(QString, profilePath(Right, kUser)));
        // A live solve forgets takes handed over before it started.
        waitFor([&] { return m_progress > 0 || m_done.has_value(); });
        m_worker->setCoilShift(shift);
        for (const char* g : {"open_static", "fist_static", "repeated_fist", "thumb_motion"})
            m_worker->notifyTake(g, calibSlotFile(Right, kUser, g));
        waitFor([&] { return m_done.has_value(); });
        *why = m_message;
        return *m_done;
    }
    bool pinch(QString* why)
    {
        m_done.reset();
        m_worker->noteSolveQueued();
        QMetaObject::invokeMethod(m_worker, "runPinch", Qt::QueuedConnection, Q_ARG(int, 1),
                                  Q_ARG(QString, profilePath(Right, kUser)),
                                  Q_ARG(QString, calibSlotFile(Right, kUser, "pinch_thumb_index")),
                                  Q_ARG(QString, calibSlotFile(Right, kUser, "pinch_thumb_middle")),
                                  Q_ARG(QString, calibSlotFile(Right, kUser, "pinch_thumb_ring")),
                                  Q_ARG(QString, calibSlotFile(Right, kUser, "pinch_thumb_pinky")), Q_ARG(double, 0.0));
        waitFor([&] { return m_done.has_value(); });
        *why = m_message;
        return *m_done;
    }

private:
    QThread m_thread;
    CalibSolveWorker* m_worker;
    QObject m_receiver;
    std::optional<bool> m_done;
    QString m_message;
    int m_progress = 0;
};

// ORV_BENCH_HAND_PARTS (comma list of segments, bases, coupling, pads, motion;
// default all) keeps only those parts of each drawn hand; "scaled" is the
// model's hand 10 % larger instead.
glovesim::HandVariation handFor(int seed)
{
    const glovesim::HandVariation drawn = glovesim::randomHandVariation(std::uint64_t(seed));
    const QString parts = qEnvironmentVariable("ORV_BENCH_HAND_PARTS");
    if (parts.isEmpty())
        return drawn;
    glovesim::HandVariation v;
    if (parts.contains(QLatin1String("segments")))
        v.segmentScale = drawn.segmentScale;
    if (parts.contains(QLatin1String("scaled")))
        for (auto& f : v.segmentScale)
            f = {1.1, 1.1, 1.1};
    if (parts.contains(QLatin1String("bases")))
        v.baseShiftMm = drawn.baseShiftMm;
    if (parts.contains(QLatin1String("coupling")))
        v.distalCoupling = drawn.distalCoupling;
    if (parts.contains(QLatin1String("pads")))
        v.padContactMm = drawn.padContactMm;
    if (parts.contains(QLatin1String("motion"))) {
        v.independentFingers = true;
        v.motionSeed = drawn.motionSeed;
    }
    return v;
}

struct HandFigures {
    SegmentError basic, pinch;
    calibtest::JointError seed, calibrating, next;
    QString failure;
};

HandFigures runHand(int seed, const QString& dir, Solver& solver)
{
    HandFigures out;
    QFile::remove(profilePath(Right, kUser));
    glovesim::GloveSimConfig config;
    config.rightHand = true;
    config.rateHz = kRateHz;
    config.signal.seed = std::uint64_t(seed) + 1;
    config.signal.hand = handFor(seed);
    if (qEnvironmentVariableIsSet("ORV_BENCH_NOISE_MM"))
        config.signal.noiseMm = qEnvironmentVariable("ORV_BENCH_NOISE_MM").toDouble();
    config.gestures = std::make_shared<glovesim::GestureSource>();
    const handmodel::HandGeometry truth = glovesim::simHandFor(config.signal).geometry;
    HandRun glove(config, dir);

    Session calibrating;
    if (!calibrating.open(glove.blobs())) {
        out.failure = QStringLiteral("session did not start");
        return out;
    }
    glove.stream(calibrating, 1.0);
    out.seed = glove.measure(calibrating);

    QString why;
    CoilShift shift;
    if (!glove.record(calibrating, basicCalibSteps(), &shift, &why) || !solver.basic(shift, &why)) {
        out.failure = QStringLiteral("basic: ") + why;
        return out;
    }
    // What the calibration keeps beside the fitted profile.
    editProfileText(profilePath(Right, kUser), [&](QString* text, QString* e) { return writeCoilShift(text, shift, e); });
    calibrating.worker->recreateIk();
    out.basic = segmentError(truth);
    if (!glove.record(calibrating, pinchCalibSteps(), nullptr, &why) || !solver.pinch(&why)) {
        out.failure = QStringLiteral("pinch: ") + why;
        return out;
    }
    calibrating.worker->recreateIk();
    out.pinch = segmentError(truth);
    out.calibrating = glove.measure(calibrating);

    Session next;
    if (!next.open(glove.blobs())) {
        out.failure = QStringLiteral("new session did not start");
        return out;
    }
    glove.stream(next, 1.0);
    out.next = glove.measure(next);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("ORVELLE_DATA_ROOT", root.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int hands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ensureUserDir(kUser);
    Solver solver;

    std::printf("guided calibration over %d random hands (0.5 mm / 0.5 deg noise); joint errors mm against the\n"
                "glove's truth: 15 moving joints RMS / worst, and the 5 finger bases RMS\n", hands);
    std::printf("hand | segment err %% mean/worst: basic   pinch | seed profile       | calibrating session | "
                "new session\n");
    std::vector<double> meanBasic, meanPinch, segBasic, segPinch, rmsCal, rmsNext, worstNext, ratio;
    int failed = 0;
    for (int h = 0; h < hands; ++h) {
        const HandFigures f = runHand(h, root.path(), solver);
        if (!f.failure.isEmpty()) {
            ++failed;
            std::printf("%4d | FAILED: %s\n", h, qPrintable(f.failure));
            continue;
        }
        std::printf("%4d | %5.2f / %5.2f   %5.2f / %5.2f | %4.2f / %5.2f, %4.2f | %4.2f / %5.2f, %4.2f  | "
                    "%4.2f / %5.2f, %4.2f\n",
                    h, f.basic.meanPct, f.basic.worstPct, f.pinch.meanPct, f.pinch.worstPct, f.seed.movingRmsMm,
                    f.seed.movingWorstMm, f.seed.baseRmsMm, f.calibrating.movingRmsMm, f.calibrating.movingWorstMm,
                    f.calibrating.baseRmsMm, f.next.movingRmsMm, f.next.movingWorstMm, f.next.baseRmsMm);
        meanBasic.push_back(f.basic.meanPct);
        meanPinch.push_back(f.pinch.meanPct);
        segBasic.push_back(f.basic.worstPct);
        segPinch.push_back(f.pinch.worstPct);
        rmsCal.push_back(f.calibrating.movingRmsMm);
        rmsNext.push_back(f.next.movingRmsMm);
        worstNext.push_back(f.next.movingWorstMm);
        ratio.push_back(f.next.movingRmsMm / f.calibrating.movingRmsMm);
    }
    std::printf("over %d hands (%d failed and left out), median / worst hand:\n", hands, failed);
    std::printf("  mean segment error after basic   %5.2f / %5.2f %%\n", median(meanBasic), worst(meanBasic));
    std::printf("  mean segment error after pinch   %5.2f / %5.2f %%   (goal <= 3 / 6 %%)\n", median(meanPinch),
                worst(meanPinch));
    std::printf("  worst segment error after basic  %5.2f / %5.2f %%\n", median(segBasic), worst(segBasic));
    std::printf("  worst segment error after pinch  %5.2f / %5.2f %%   (a hand's single worst segment)\n",
                median(segPinch), worst(segPinch));
    std::printf("  moving-joint RMS, calibrating    %5.2f / %5.2f mm\n", median(rmsCal), worst(rmsCal));
    std::printf("  moving-joint RMS, new session    %5.2f / %5.2f mm   (goal <= 1.0 / 2.0 mm)\n", median(rmsNext),
                worst(rmsNext));
    std::printf("  moving-joint worst, new session  %5.2f / %5.2f mm\n", median(worstNext), worst(worstNext));
    std::printf("  new / calibrating session RMS    %5.3f / %5.3f      (goal: within 10 %%, <= 1.10)\n", median(ratio),
                worst(ratio));
    return 0;
}
