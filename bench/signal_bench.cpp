// The hand signal against the simulator's truth: the simulated glove's
// coupling measurements go through the sensor runtime (dipole fit, six nodes)
// and a HandWorker's frame path (axis map, disturbance detector, IK), one
// sample per read as at 120 Hz. Prints, per scenario, the fit's node error,
// the error of the 15 moving joints (RMS, 99th percentile, worst) and of the five
// finger bases apart, the fingertip error, the
// share of finger frames that jump more than 5 mm against the true motion,
// and the cost per frame of the runtime and of the IK; with a metal object,
// the error of the coils still reported valid while it is near and the share
// of coils flagged or withheld. The runtime's switches are the program's
// (anti-magnetic on, pure magnetic off) unless a scenario says otherwise.
// Asserts nothing.
//   orv-bench-signal [--seconds S]
#include "GloveSimEngine.h"
#include "FrameTimingStats.h"
#include "HandWorker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

// Reads below this index enter no statistic: at 120 Hz, 60 reads leave out the first half second.
// They still pass through the runtime and the worker, so their state settles.
constexpr int kWarmupFrames = 60;
// In metres, like the joint positions it is compared with; the printed errors are in millimetres.
constexpr double kJumpM = 0.005;

struct Scenario {
    // Borrowed, not copied: the text must outlive the scenario, as string literals do.
    const char* label;
    glovesim::SignalOptions signal;
    bool antiMagnetic = true;
    bool pureMag = false;
};

// Within a second of the metal object's closest approach.
bool metalNear(const glovesim::SignalOptions& signal, double t)
{
    // A negative distance means the scenario has no metal object; run() uses the same test to
    // decide whether to print the metal lines.
    if (signal.metalMm < 0)
        return false;
    // The closest approach is taken as the middle of each period. With a period of 10 s, for
    // example, times 4 to 6 s, 14 to 16 s and so on would count as near.
    const double period = glovesim::MeasurementModel::kMetalPeriodSec;
    return std::abs(std::fmod(t, period) - period / 2) <= 1.0;
}

// Puts a blob into a file because the runtime is initialized from paths. The stream is closed, and
// so flushed, when the function returns, before the caller can use the path.
std::string writeBlob(const QTemporaryDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Here p runs from 0 to 100. For 1000 values, p 99 picks index 990; p 100 gives index 1000,
    // which the min pulls back to 999, so it returns the maximum.
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * double(v.size())));
    return v[i];
}

double mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

double rms(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

// Both points must be in the same unit and frame. The callers pass metres and multiply the result
// by 1000 for millimetres.
double dist(const float a[3], const double b[3])
{
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

// Builds a fresh glove, runtime and worker for each scenario, so no filter or solver state carries
// over. Every read passes bytes from the glove to the runtime and its frames to the worker; the
// worker's snapshot is then compared with the truth of the same sequence number. A failed start
// prints a line and leaves the other scenarios to run.
void run(const Scenario& sc, int samples)
{
    QTemporaryDir dir;
    glovesim::GloveSimConfig config;
    config.signal = sc.signal;
    glovesim::GloveSimEngine glove(config, 0);
    // The transmitter blob comes first, followed by the six receiver blobs in index order.
    std::vector<std::string> paths{writeBlob(dir, "tx", glove.txBlob())};
    for (int c = 0; c < 6; ++c)
        paths.push_back(writeBlob(dir, "rx" + std::to_string(c), glove.rxBlob(c)));
    orvelle_magsensor::Runtime runtime;
    std::vector<std::string> info, errors;
    if (!runtime.initialize(paths, 120.0, orvelle_magsensor::Handedness::Right, &info, &errors)) {
        std::printf("%s: runtime did not start\n", sc.label);
        return;
    }
    runtime.setEnableZupt(sc.antiMagnetic);
    runtime.setEnablePureMag(sc.pureMag);
    HandWorker worker(Right);
    QString error;
    if (!worker.createIk(Right, &error)) {
        std::printf("%s: IK did not start: %s\n", sc.label, qPrintable(error));
        return;
    }
    HandFrameSnapshot last;
    bool haveLast = false;
    // The direct connection runs this lambda inside processFrames, on this thread, so last and
    // haveLast are up to date when that call returns, without a lock.
    QObject::connect(&worker, &HandWorker::frameReady, [&](const HandFrameSnapshot& s) {
        last = s;
        haveLast = true;
    });

    std::vector<double> nodeErr, jointErr, baseErr, tipErr, runtimeUs, ikUs, bothUs, totalUs;
    std::uint64_t fingerFrames = 0, jumps = 0, lowConfidence = 0, nodeFrames = 0;
    std::vector<double> nearErr, nearCleanErr;
    std::uint64_t nearFrames = 0, nearFlagged = 0, nearWithheld = 0, nearLost = 0;
    HandFrameSnapshot prev;
    glovesim::SampleTruth prevTruth;
    bool havePrev = false;
    std::vector<orvelle_magsensor::Frame> frames;
    // Room reserved up front keeps the vector from growing inside the timed calls; one frame per
    // read is expected.
    frames.reserve(16);
    // Integer division gives 8333333 ns, a third of a nanosecond short of the true period.
    const std::int64_t periodNs = 1'000'000'000 / 120;
    std::int64_t t = glove.nowNs();
    for (int n = 0; n < samples; ++n) {
        t += periodNs;
        glove.advanceTo(t);
        const std::vector<std::uint8_t> bytes = glove.takeAll();
        // Cleared before each read, so a snapshot left from an earlier read cannot be compared
        // with the new truth.
        haveLast = false;
        // Timing starts after the simulator has advanced and handed over its bytes, so its own
        // cost stays out of the figures.
        const auto t0 = Clock::now();
        runtime.processBytes(bytes.data(), bytes.size(), frames);
        const auto t1 = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        // Returns the IK time in microseconds; a negative value means there is no time to record,
        // and such a read is left out of both IK statistics below.
        const double ik = worker.processFrames(frames, t1.time_since_epoch().count(), ms);
        const auto t2 = Clock::now();
        // A read counts only when it gave exactly one frame and one snapshot; otherwise it would
        // be unclear which truth belongs to which result.
        if (frames.size() != 1 || !haveLast)
            continue;
        // The truth is looked up by the frame's own sequence number rather than by the loop index,
        // so frame and truth describe the same sample.
        const auto truth = glove.truthFor(std::uint32_t(frames.back().sequence));
        if (!truth || n < kWarmupFrames)
            continue;
        runtimeUs.push_back(ms * 1000.0);
        if (ik >= 0) {
            ikUs.push_back(ik);
            bothUs.push_back(ms * 1000.0 + ik);
        }
        totalUs.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());

        if (metalNear(sc.signal, double(truth->timeNs) / 1e9)) {
            for (int i = 0; i < 6; ++i) {
                const orvelle_magsensor::NodePose& node = frames.back().nodes[i];
                // Counted per coil, so one read adds six. This is the common denominator of the
                // flagged, withheld and lost shares.
                ++nearFrames;
                if (!node.valid) {
                    // An invalid coil with the interference flag was withheld; one without it had
                    // no fit. Neither has a position to measure.
                    ++(node.interference ? nearWithheld : nearLost);
                    continue;
                }
                // Adds 1 for a coil that is still valid but flagged. Its error goes into nearErr,
                // while nearCleanErr takes only the unflagged ones.
                nearFlagged += node.interference;
                double d2 = 0;
                for (int k = 0; k < 3; ++k)
                    d2 += std::pow(node.position[k] - truth->nodeInSourceHw[i].p[k] * 1000, 2);
                // The runtime's node positions are in millimetres and the truth is in metres,
                // hence the factor 1000 in the sum above.
                nearErr.push_back(std::sqrt(d2));
                if (!node.interference)
                    nearCleanErr.push_back(std::sqrt(d2));
            }
        }
        for (int i = 0; i < 6; ++i) {
            ++nodeFrames;
            // An invalid sensor counts as low confidence but adds no error, so the node RMS covers
            // valid fits only.
            if (!last.sensorValid[i]) {
                ++lowConfidence;
                continue;
            }
            lowConfidence += last.magConfidence[i] < 0.6f ? 1 : 0;
            nodeErr.push_back(dist(last.sensorPos[i], truth->nodeInSourceHw[i].p) * 1000);
        }
        // Skips the joint and jump statistics, and leaves prev at the last solved frame.
        if (!last.ikValid)
            continue;
        // Joint 0 is left out. The other 20 go four to a finger, so the bases are 1, 5, 9, 13 and
        // 17, and the tips 4, 8, 12, 16 and 20. The tips also count among the 15 moving joints.
        for (int j = 1; j < 21; ++j) {
            const double e = dist(last.jointPos[j], truth->joints[j].p) * 1000;
            // The finger bases are the hand model's constants: apart, so
            // they do not flatter the joints the fingers move.
            ((j - 1) % 4 == 0 ? baseErr : jointErr).push_back(e);
            if (j % 4 == 0)
                tipErr.push_back(e);
        }
        // If frames in between were skipped, prev is older than one period, but prevTruth is from
        // the same sample, so both motions still span the same time.
        if (havePrev) {
            for (int f = 0; f < 5; ++f) {
                double worst = 0;
                for (int k = 0; k < 4; ++k) {
                    // For finger 1 this gives joints 5 to 8.
                    const int j = 1 + 4 * f + k;
                    double d = 0;
                    for (int a = 0; a < 3; ++a) {
                        // Comparing movements instead of positions cancels a constant offset. If
                        // the solved joint moves 7 mm and the true one 1 mm in the same direction,
                        // the difference is 6 mm and counts as a jump.
                        const double solved = last.jointPos[j][a] - prev.jointPos[j][a];
                        const double real = truth->joints[j].p[a] - prevTruth.joints[j].p[a];
                        d += (solved - real) * (solved - real);
                    }
                    worst = std::max(worst, std::sqrt(d));
                }
                ++fingerFrames;
                // One count per finger and frame, from its worst joint, so several jumping joints
                // in one finger are not counted twice.
                jumps += worst > kJumpM ? 1 : 0;
            }
        }
        prev = last;
        prevTruth = *truth;
        havePrev = true;
    }
    std::printf("%s\n", sc.label);
    std::printf("  node fit      RMS %6.3f mm  p99 %6.3f mm   low confidence or lost %.2f %% of node frames\n",
                rms(nodeErr), percentile(nodeErr, 99), 100.0 * double(lowConfidence) / double(std::max<std::uint64_t>(1, nodeFrames)));
    if (sc.signal.metalMm >= 0) {
        // The lower bound of 1 avoids a division by zero when no read fell near the metal. The
        // printed shares need not add up to 100 %; the rest are coils valid and not flagged.
        const double n = double(std::max<std::uint64_t>(1, nearFrames));
        std::printf("  metal near    valid coils p99 %6.2f mm  median %5.2f mm  worst %6.2f mm   (goal: p99 <= 10 mm)\n",
                    percentile(nearErr, 99), percentile(nearErr, 50), percentile(nearErr, 100));
        std::printf("                valid and not flagged p99 %6.2f mm  worst %6.2f mm\n", percentile(nearCleanErr, 99),
                    percentile(nearCleanErr, 100));
        std::printf("                of %llu node frames: flagged and valid %.1f %%, withheld %.1f %%, lost (no fit) %.1f %%\n",
                    static_cast<unsigned long long>(nearFrames), 100.0 * double(nearFlagged) / n,
                    100.0 * double(nearWithheld) / n, 100.0 * double(nearLost) / n);
    }
    std::printf("  moving joints RMS %6.3f mm  p99 %6.3f mm  worst %6.3f mm   (15 joints; goal at 0.5 mm noise: RMS <= 1 mm)\n",
                rms(jointErr), percentile(jointErr, 99), percentile(jointErr, 100));
    std::printf("  finger bases  RMS %6.3f mm  (the model's own bases: noise only)\n", rms(baseErr));
    std::printf("  fingertips    RMS %6.3f mm  p99 %6.3f mm\n", rms(tipErr), percentile(tipErr, 99));
    std::printf("  jumps > 5 mm  %.3f %% of %llu finger frames   (goal at 0.5 mm noise: < 0.1 %%)\n",
                100.0 * double(jumps) / double(std::max<std::uint64_t>(1, fingerFrames)),
                static_cast<unsigned long long>(fingerFrames));
    std::printf("  runtime       mean %6.1f us  p99 %6.1f us (six nodes)\n", mean(runtimeUs), percentile(runtimeUs, 99));
    std::printf("  IK            mean %6.1f us  p99 %6.1f us\n", mean(ikUs), percentile(ikUs, 99));
    std::printf("  runtime + IK  mean %6.1f us  p99 %6.1f us   (goal: p99 <= 60 us per frame per hand)\n",
                mean(bothUs), percentile(bothUs, 99));
    std::printf("  whole read    mean %6.1f us  p99 %6.1f us   (runtime and the worker's frame path with the IK)\n",
                mean(totalUs), percentile(totalUs, 99));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 50;
    // The bound i + 1 < argc guarantees a value after the switch, so a trailing --seconds is
    // ignored. At least 2 s are run, which is 240 samples and leaves 180 after the warm-up.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(2.0, std::atof(argv[i + 1]));
    QTemporaryDir dataRoot;   // no user profile: the IK starts from its default text
    // Set before the first run() creates a worker, and dataRoot lives until main returns, so the
    // folder exists for every scenario.
    qputenv("ORVELLE_DATA_ROOT", dataRoot.path().toUtf8());
    const int samples = static_cast<int>(seconds * 120);
    timingDisplayFlags.store(2);   // per-module timing: the worker times its IK step
    std::printf("orv-bench-signal: simulated couplings -> runtime -> IK against the simulator's truth, "
                "right hand, %d samples at 120 Hz, one per read\n", samples);

    // Each scenario starts from a copy of these defaults and changes only what its label names, so
    // differences in the figures come from that change.
    glovesim::SignalOptions base;
    Scenario noNoise{"no noise", base};
    noNoise.signal.noiseMm = 0;
    Scenario def{"default noise (0.5 mm / about 0.5 deg)", base};
    Scenario loud{"1 mm / about 1 deg noise", base};
    loud.signal.noiseMm = 1.0;
    Scenario longer{"default noise, bones 8 % longer than the calibration", base};
    longer.signal.boneScale = 1.08;
    Scenario metal5{"default noise, metal object to 5 mm", base};
    metal5.signal.metalMm = 5;
    Scenario metal15{"default noise, metal object to 15 mm", base};
    metal15.signal.metalMm = 15;
    Scenario metal30{"default noise, metal object to 30 mm", base};
    metal30.signal.metalMm = 30;
    // Copied after metalMm is set, so this scenario differs from metal30 only in its label and the
    // two runtime switches.
    Scenario metal30Bare = metal30;
    metal30Bare.label = "default noise, metal object to 30 mm, anti-magnetic off, pure magnetic on";
    metal30Bare.antiMagnetic = false;
    metal30Bare.pureMag = true;
    for (const Scenario& sc : {noNoise, def, loud, longer, metal5, metal15, metal30, metal30Bare})
        run(sc, samples);
    return 0;
}
