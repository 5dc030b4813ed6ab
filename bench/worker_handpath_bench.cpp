// The live hand path on one core: the simulated glove's sample bytes go
// through the sensor runtime, the axis map, the finger-disturbance detector,
// the IK step and the snapshot writer of a HandWorker, one read per sample (as
// at 120 Hz) and in reads of eight samples. Prints figures; asserts nothing.
#include "GloveSimEngine.h"
#include "HandWorker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

std::string writeBlob(const QTemporaryDir& dir, const char* name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Sample bytes of `count` samples, split into reads of `perRead` samples.
std::vector<std::vector<std::uint8_t>> makeReads(glovesim::GloveSimEngine& glove, int count, int perRead)
{
    std::vector<std::vector<std::uint8_t>> reads;
    const std::int64_t periodNs = 1'000'000'000 / 120;
    std::int64_t t = glove.nowNs();
    for (int i = 0; i < count; i += perRead) {
        t += periodNs * perRead;
        glove.advanceTo(t);
        reads.push_back(glove.takeAll());
    }
    return reads;
}

void run(const char* label, int perRead, int samples)
{
    QTemporaryDir dir;
    glovesim::GloveSimEngine glove(glovesim::GloveSimConfig{}, 0);
    std::vector<std::string> paths{writeBlob(dir, "tx", glove.txBlob())};
    for (int c = 0; c < 6; ++c)
        paths.push_back(writeBlob(dir, ("rx" + std::to_string(c)).c_str(), glove.rxBlob(c)));
    orvelle_magsensor::Runtime runtime;
    std::vector<std::string> info, errors;
    if (!runtime.initialize(paths, 120.0, orvelle_magsensor::Handedness::Right, &info, &errors)) {
        std::printf("%s: runtime did not start\n", label);
        return;
    }
    HandWorker worker(Right);
    QString error;
    if (!worker.createIk(Right, &error)) {
        std::printf("%s: IK did not start: %s\n", label, qPrintable(error));
        return;
    }
    std::uint64_t emitted = 0;
    QObject::connect(&worker, &HandWorker::frameReady, [&](const HandFrameSnapshot&) { ++emitted; });

    const auto reads = makeReads(glove, samples, perRead);
    std::vector<orvelle_magsensor::Frame> frames;
    frames.reserve(16);
    double runtimeSec = 0;
    const auto start = Clock::now();
    for (const auto& bytes : reads) {
        const auto t0 = Clock::now();
        runtime.processBytes(bytes.data(), bytes.size(), frames);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        runtimeSec += ms / 1000.0;
        worker.processFrames(frames, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         Clock::now().time_since_epoch()).count(), ms);
    }
    const double sec = std::chrono::duration<double>(Clock::now() - start).count();
    const double perFrameUs = sec * 1e6 / double(emitted ? emitted : 1);
    std::printf("%-22s frames %6llu  %9.0f frames/s  %7.1f us/frame (runtime %5.1f us)  "
                "one hand at 120 Hz: %5.2f %% of a core\n",
                label, static_cast<unsigned long long>(emitted), double(emitted) / sec, perFrameUs,
                runtimeSec * 1e6 / double(emitted ? emitted : 1), perFrameUs * 120.0 / 1e4);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dataRoot;   // no user profile: the IK starts from its default text
    qputenv("ORVELLE_DATA_ROOT", dataRoot.path().toUtf8());
    std::printf("orv-bench-handpath: sample bytes -> runtime -> IK -> snapshot, one core\n");
    run("one sample per read", 1, 6000);
    run("eight samples per read", 8, 6000);
    return 0;
}
