// Runs a HandWorker in-process on the test thread against the simulated glove
// behind a QIODevice (through the worker's port factory), so the start
// sequence, the hardware query with its retries, the raw dump and the lost
// glove can be checked against what the glove really sent and received.
#include "GloveLink.h"
#include "DataPaths.h"
#include "ParamCache.h"
#include "ParamDownload.h"
#include "HandWorker.h"
#include "HandWorkerCalls.h"
#include "SimulatedGloveDevice.h"

#include "EnvGuard.h"
#include "TestApp.h"
#include "Wait.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace orv;
using namespace orv::testsupport;
using orv::glovesim::GloveSimConfig;
using orv::glovesim::SimulatedGloveDevice;

namespace {

// The simulated glove, remembering every byte the host read and able to
// refuse the stream-on writes.
class RecordingGlove : public SimulatedGloveDevice {
public:
    using SimulatedGloveDevice::SimulatedGloveDevice;
    // Grows for the life of one device, and each opening of the port builds a new device, so it
    // starts empty with every session. A test marks its size and later takes the slice from that
    // mark on.
    QByteArray readSoFar;
    // Looked at on each write, so it can be set before the first command, through onCreated, or in
    // the middle of a running session.
    bool refuseStreamOn = false;

protected:
    // Records what was really handed over, not what was asked for: a read that gives 0 or an error
    // leaves the record as it was.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = SimulatedGloveDevice::readData(data, maxSize);
        if (n > 0)
            readSoFar.append(data, n);
        return n;
    }
    qint64 writeData(const char* data, qint64 size) override
    {
        // The last digit decides: 10000 turns the stream on and is refused, while the pause,
        // 10001, still passes. A refused write never reaches the simulated glove, so it stays
        // paused, and -1 is QIODevice's sign of a write error.
        if (refuseStreamOn && QByteArray(data, size).contains("AT+STREAM_MODE=10000"))
            return -1;
        return SimulatedGloveDevice::writeData(data, size);
    }
};

// A worker on the test thread with its signals gathered in plain lists. The parameter cache lives
// in the rig's own temporary folder: a new rig starts with an empty cache, while a second start on
// the same rig finds what the first one saved. The lists and flags also carry over from start to
// start, so a test that starts twice clears them itself.
struct WorkerRig {
    // A clock given drives both the glove and the worker's stream watchdog.
    explicit WorkerRig(GloveSimConfig config = {}, SimulatedGloveDevice::Clock clock = {}) : worker(Left)
    {
        coreApp();
        env.set("ORVELLE_DATA_ROOT", root.path().toUtf8());
        // One test lets all three retries run into a glove that does not answer; short waits keep
        // that path quick.
        ParamTimeouts t;
        t.versionMs = 300;
        t.retrySleepMs = 20;
        worker.setParamTimeouts(t);
        worker.setHardwareQueryTimeoutMs(200);
        // Both sides must share one clock, or the silence the watchdog measures would not be the
        // silence the glove keeps. An empty clock leaves the worker with its own.
        if (clock)
            worker.setWatchdogClock(clock);
        // Called for each opening of the port, so config and clock are captured by value to
        // outlast the constructor's arguments. The new glove belongs to the parent the worker
        // passes in. onCreated runs before the worker gets the device, so faults set there already
        // hold for the first command.
        worker.setPortFactory([this, config, clock](const QString&, int, QObject* parent) {
            glove = new RecordingGlove(config, parent, clock);
            if (onCreated)
                onCreated(*glove);
            return glove;
        });
        // Connected without a receiver object, these run directly inside the emit. What start()
        // reports is therefore recorded by the time it returns, and no lock is needed. They are
        // also connected first, so a handler a test adds later finds the current frame or message
        // already in the lists.
        QObject::connect(&worker, &HandWorker::statusMessage, [this](const QString& m) { messages << m; });
        QObject::connect(&worker, &HandWorker::failed, [this](const QString& m) { failures << m; });
        QObject::connect(&worker, &HandWorker::finished, [this] { ++finished; });
        QObject::connect(&worker, &HandWorker::streamingStarted, [this] { started = true; });
        QObject::connect(&worker, &HandWorker::frameReady, [this](const HandFrameSnapshot& s) { frames.push_back(s); });
        QObject::connect(&worker, &HandWorker::streamHealthChanged,
                         [this](HandId, const StreamHealth& h) { health.push_back(h); });
    }
    // Counts messages equal to the whole text; for a part of a message the tests use
    // messages.filter().
    int count(const QString& text) const { return int(messages.count(text)); }

    EnvGuard env;
    QTemporaryDir root;
    HandWorker worker;
    // Null until a start opens the port, replaced on each later opening, and no longer valid once
    // the port is closed.
    RecordingGlove* glove = nullptr;
    std::function<void(RecordingGlove&)> onCreated;
    QStringList messages;
    QStringList failures;
    int finished = 0;
    bool started = false;
    std::vector<HandFrameSnapshot> frames;
    std::vector<StreamHealth> health;
};

// A steady clock the test moves by hand; starts at the real steady time.
struct StepClock {
    // Shared, so that every copy of the clock function, in the glove and in the worker, sees the
    // same moved time. Only run() moves it; it stands still during start().
    std::shared_ptr<std::int64_t> ns = std::make_shared<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    SimulatedGloveDevice::Clock fn() const
    {
        return [ns = ns] { return *ns; };
    }
    // Moves on in 10 ms steps, reading after each as the port's notifications would.
    void run(HandWorker& worker, int ms) const
    {
        // Many small steps instead of one jump let samples and watchdog checks take turns as they
        // would live. A time that is no multiple of 10 is rounded up: 1400 ms gives 140 reads,
        // 1405 ms gives 141.
        for (int t = 0; t < ms; t += 10) {
            *ns += 10'000'000;
            worker.onReadyRead();
        }
    }
};

} // namespace

// The query has to share the port with a running stream: it pauses the stream, asks for the
// version and turns the stream on again. The test takes it through success, silence, a null output
// and a closed port, and checks that the stream survives the silent case.
TEST(HandWorkerSim, startStreamsFrames_hardwareQueryRetriesAndResumes)
{
    GloveSimConfig config;
    config.rightHand = true;
    WorkerRig rig(config);
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    EXPECT_EQ(Right, rig.worker.hand()) << "the glove's own hand replaces the slot";
    // The rig's worker is built for the left slot and the glove is a right one, so this line shows
    // the change of hand and later messages carry [R].
    EXPECT_EQ(1, rig.count(QStringLiteral("[L→R] 参数就绪 active_rx=6 手型=右")));
    EXPECT_EQ(1, rig.count(QStringLiteral("[R] 已开流 AT+STREAM_MODE=10000 + AT+PC_STREAM=YES")));
    ASSERT_TRUE(waitUntil([&] { return rig.frames.size() >= 30; }, 3000));
    EXPECT_EQ(1, rig.frames.back().hand);

    HardwareDeviceInfo info;
    QString error;
    ASSERT_TRUE(rig.worker.queryHardwareInfo(&info, &error)) << error.toStdString();
    EXPECT_EQ(1, info.handType);
    EXPECT_STREQ("OVMB", info.mainBaseBoardVersion);
    EXPECT_EQ(rig.worker.boardSerial(),
              formatSerialHex(info.mainSerial[0], info.mainSerial[1], info.mainSerial[2]));

    // Changes a copy of the current faults, so the others keep their values.
    auto faults = rig.glove->engine().faults();
    faults.noReplyVersion = true;
    rig.glove->engine().setFaults(faults);
    // From here the counts belong to the failing query alone.
    rig.messages.clear();
    EXPECT_FALSE(rig.worker.queryHardwareInfo(&info, &error));
    EXPECT_EQ(QStringLiteral("设备无响应：版本查询超时"), error);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(1, rig.count(QStringLiteral("[R] 版本查询无回复，重试 %1/3").arg(i)));
    EXPECT_EQ(1, rig.count(QStringLiteral("[R] 硬件信息查询失败")));
    // Taken after the query has returned, so the 20 further frames can only come from the resumed
    // stream.
    const std::size_t before = rig.frames.size();
    EXPECT_TRUE(waitUntil([&] { return rig.frames.size() >= before + 20; }, 3000)) << "the stream was resumed";
    EXPECT_EQ(0, rig.count(QStringLiteral("[R] 数据流中断"))) << "the query's own pause is no stall";

    // The port is still open here, so the error can only be about the missing output.
    EXPECT_FALSE(rig.worker.queryHardwareInfo(nullptr, &error));
    EXPECT_EQ(QStringLiteral("设备信息输出参数为空"), error);
    // Only the first stop may report the end. The second stop and the late port loss must add
    // neither another finished signal nor the disconnect text.
    rig.worker.stop();
    rig.worker.stop();
    rig.worker.onPortLost();   // end of input after a stop
    EXPECT_EQ(1, rig.finished);
    EXPECT_EQ(0, rig.count(QStringLiteral("[R] 手套断开")));
    EXPECT_FALSE(rig.worker.queryHardwareInfo(&info, &error));
    EXPECT_EQ(QStringLiteral("串口尚未打开"), error);
    EXPECT_TRUE(rig.failures.isEmpty());
}

TEST(HandWorkerSim, hardwareQueryWithDamagedReplies_saysTheCrcFailed)
{
    GloveSimConfig config;
    config.rightHand = true;
    WorkerRig rig(config);
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    // Damaged only now, so that the start gets good replies and the fault meets the query alone.
    auto faults = rig.glove->engine().faults();
    faults.badCrc = true;
    rig.glove->engine().setFaults(faults);
    rig.messages.clear();
    HardwareDeviceInfo info;
    QString error;
    EXPECT_FALSE(rig.worker.queryHardwareInfo(&info, &error));
    EXPECT_EQ(QStringLiteral("版本回复校验失败"), error);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(1, rig.count(QStringLiteral("[R] 版本回复校验失败，重试 %1/3").arg(i)));
    // A damaged reply must not be taken for silence: the two cases have their own retry texts and
    // their own final errors.
    EXPECT_EQ(0, rig.count(QStringLiteral("[R] 版本查询无回复，重试 1/3")));
    rig.worker.stop();
}

TEST(HandWorkerSim, rawDumpHoldsExactlyTheBytesRead)
{
    WorkerRig rig;
    QTemporaryDir dumpDir;
    // An empty path means that no dump was started.
    EXPECT_TRUE(rig.worker.startRawDump(dumpDir.path(), "20250101_1200").isEmpty()) << "not streaming yet";
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(waitUntil([&] { return rig.frames.size() >= 5; }, 3000));

    // The mark and the start of the dump must stay together: no event is handled between them, so
    // no read can slip in and shift the dump against the recorded bytes.
    const qsizetype from = rig.glove->readSoFar.size();
    const QString path = rig.worker.startRawDump(dumpDir.path(), "20250101_1200");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QDir(dumpDir.path()).filePath(rig.worker.boardSerial() + "_20250101_1200_right.bin"), path);
    ASSERT_TRUE(waitUntil([&] { return rig.glove->readSoFar.size() > from + 20000; }, 3000));
    // Taken before the dump is stopped, again with no read in between, so both ends of the slice
    // match the dump. Waiting for events here would add bytes to one side only.
    const QByteArray expected = rig.glove->readSoFar.mid(from);
    rig.worker.stopRawDump();
    rig.worker.stop();   // close waits for the writer
    QFile dump(path);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dump.readAll() == expected) << "dump differs from the bytes read";
    // The message may arrive after stop() has returned, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return rig.count(QStringLiteral("原始数据已保存: %1").arg(path)) == 1; }, 2000));

    EXPECT_TRUE(rig.worker.startRawDump(dumpDir.path(), "x").isEmpty()) << "stopped";
}

TEST(HandWorkerSim, readFromInsideFrameHandler_onlyAsksTheOuterReadToLoop)
{
    WorkerRig rig;
    // The number of frame handlers now running. If the read inside the handler emitted a frame
    // itself, the handler would be entered again with depth at 1 and nested would count it.
    int depth = 0;
    int nested = 0;
    QObject::connect(&rig.worker, &HandWorker::frameReady, [&](const HandFrameSnapshot&) {
        nested += depth > 0 ? 1 : 0;
        ++depth;
        rig.worker.onReadyRead();
        --depth;
    });
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(waitUntil([&] { return rig.frames.size() >= 30; }, 3000));
    EXPECT_EQ(0, nested) << "frames emitted from a nested read";
    // The nested call must not swallow input either: had it read samples without passing them on,
    // the frame numbers would have a gap.
    for (std::size_t i = 1; i < rig.frames.size(); ++i)
        ASSERT_EQ(rig.frames[i - 1].frameIndex + 1, rig.frames[i].frameIndex) << "the outer read lost input";
    rig.worker.stop();
}

TEST(HandWorkerSim, refusedStreamOn_failsTheStart)
{
    WorkerRig rig;
    // The glove exists only once start() opens the port, so the refusal has to be set through the
    // hook.
    rig.onCreated = [](RecordingGlove& g) { g.refuseStreamOn = true; };
    rig.worker.start(QStringLiteral("sim"), 921600);
    EXPECT_FALSE(rig.started);
    EXPECT_EQ(QStringList{QStringLiteral("[R] 开流失败：串口写入失败")}, rig.failures);
    EXPECT_EQ(1, rig.finished);
    EXPECT_FALSE(rig.worker.isStreaming());
}

namespace {

// A first run fills the cache; then channel 2's entry gets channel 3's blob,
// with a sidecar that matches it: the cache takes it, the runtime does not.
// Sets *outFolder and *outEntry (empty on failure).
void plantRefusedChannel2(WorkerRig& rig, QString* outFolder, QString* outEntry)
{
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !rig.frames.empty(); }, 3000));
    const QString folder = QDir(paramRootPath()).filePath(rig.worker.boardSerial() + QStringLiteral("/calib_param_dec"));
    // Identity and blob belong to the glove's engine, so both are copied out before stop() closes
    // the port; QByteArray makes a deep copy here.
    const auto& uid = rig.glove->engine().identity().nodeUid[2];
    const QString uid2 = formatSerialHex(uid[0], uid[1], uid[2]);
    const auto& blob3 = rig.glove->engine().rxBlob(3);
    ParamBlob wrong;
    wrong.data = QByteArray(reinterpret_cast<const char*>(blob3.data()), qsizetype(blob3.size()));
    wrong.dataSize = std::uint32_t(blob3.size());
    rig.worker.stop();   // the glove goes with the port

    const QStringList rx = QDir(folder).entryList({QStringLiteral("RX_*.param")}, QDir::Files, QDir::Name);
    // One entry for each of the six active channels.
    ASSERT_EQ(6, rx.size());
    QString entry;
    // The entry is found by the channel's own node serial at the start of its name, not by its
    // place in the sorted list.
    for (const QString& name : rx)
        if (name.startsWith(QStringLiteral("RX_") + uid2))
            entry = name;
    ASSERT_FALSE(entry.isEmpty());
    ASSERT_TRUE(saveParamFile(folder, entry, wrong, nullptr, nullptr));
    *outFolder = folder;
    *outEntry = entry;
}

} // namespace

TEST(HandWorkerSim, cachedRxFileTheRuntimeRefuses_reportedAndDownloadedAgain)
{
    WorkerRig rig;
    QString folder, entry;
    plantRefusedChannel2(rig, &folder, &entry);
    // A failed assertion in the helper returns from the helper only, so the empty entry is what
    // stops this test.
    ASSERT_FALSE(entry.isEmpty());

    // The first run meets the planted entry and must replace it. The second must start without any
    // complaint, which shows that the new download was saved in the cache.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "refused entry" : "fresh entry");
        rig.messages.clear();
        rig.frames.clear();
        // Left over from the run before, a true value would let the check below pass even if this
        // start failed.
        rig.started = false;
        rig.worker.start(QStringLiteral("sim"), 921600);
        ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
        EXPECT_EQ(run == 0 ? 1 : 0, rig.count(QStringLiteral("[R] 通道2 的缓存参数被拒绝，重新下载...")));
        EXPECT_EQ(run == 0 ? 1 : 0, rig.count(QStringLiteral("[R] 通道2 已重新下载")));
        EXPECT_EQ(run == 0 ? 1 : 0, rig.messages.filter(QStringLiteral("RX2 参数文件属于通道 3")).size())
            << rig.messages.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return rig.frames.size() >= 5; }, 3000));
        EXPECT_EQ(1, rig.frames.back().sensorValid[2]) << "channel 2 streams";
        rig.worker.stop();
    }
    // The refused file is set aside under a new name, not deleted.
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(entry + QStringLiteral(".rejected"))));
    EXPECT_TRUE(rig.failures.isEmpty());
}

TEST(HandWorkerSim, gloveHangsUpDuringTheRefusedChannelsDownload_endsAsLostKeepingTheOldEntry)
{
    WorkerRig rig;
    QString folder, entry;
    plantRefusedChannel2(rig, &folder, &entry);
    ASSERT_FALSE(entry.isEmpty());
    // Read before the start, to compare the file byte for byte afterwards.
    const QByteArray planted = [&] {
        QFile f(QDir(folder).filePath(entry));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Each start gets a new glove, so the fault is set as that glove is made; the helper's glove
    // is gone.
    rig.onCreated = [](RecordingGlove& glove) {
        auto faults = glove.engine().faults();
        faults.hangupOnCommand = 30232;   // channel 2's download
        glove.engine().setFaults(faults);
    };
    rig.messages.clear();
    rig.started = false;
    // The helper's own session has already been counted, so only the increase matters.
    const int finishedBefore = rig.finished;
    rig.worker.start(QStringLiteral("sim"), 921600);
    EXPECT_FALSE(rig.started);
    EXPECT_EQ(finishedBefore + 1, rig.finished);
    EXPECT_EQ(1, rig.count(QStringLiteral("[R] 手套断开"))) << rig.messages.join('\n').toStdString();
    EXPECT_TRUE(rig.failures.isEmpty()) << rig.failures.join('\n').toStdString();
    // The old entry may give way only once its replacement has arrived. Here the download breaks
    // off, so the file must still be under its own name with the same bytes.
    QFile f(QDir(folder).filePath(entry));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the entry stays where it was";
    EXPECT_EQ(planted, f.readAll());
}

TEST(HandWorkerSim, hardwareQueryWhoseStreamOnFails_failsTheSessionAsTheStartWould)
{
    WorkerRig rig;
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    // Set after a good start, so the first stream-on to be refused is the one that ends the
    // query's pause. The query then returns false, and the session ends with the same text as its
    // failure.
    rig.glove->refuseStreamOn = true;
    HardwareDeviceInfo info;
    QString error;
    EXPECT_FALSE(rig.worker.queryHardwareInfo(&info, &error));
    EXPECT_EQ(QStringLiteral("[R] 开流失败：串口写入失败"), error);
    EXPECT_EQ(QStringList{error}, rig.failures);
    EXPECT_EQ(1, rig.finished);
    EXPECT_FALSE(rig.worker.isStreaming());
}

TEST(HandWorkerSim, lostGlove_endsOnceWithDisconnectText)
{
    GloveSimConfig config;
    config.faults.hangupAfterSec = 1.5;   // after the start sequence
    WorkerRig rig(config);
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.finished > 0; }, 4000));
    // Gives a second finished signal or disconnect text time to show up before the counts are
    // checked.
    spinFor(100);
    EXPECT_EQ(1, rig.finished);
    EXPECT_EQ(1, rig.count(QStringLiteral("[R] 手套断开")));
    EXPECT_TRUE(rig.failures.isEmpty()) << "a lost glove is an end, not a failure";
}

TEST(HandWorkerSim, startErrorsAndCalibrationHooksWithoutRuntime)
{
    WorkerRig rig;
    EXPECT_EQ(QStringLiteral("tarnis 未初始化"), rig.worker.mod2FtCalibStatusMessage());
    EXPECT_FALSE(rig.worker.startMod2FtCalib());
    EXPECT_EQ(0, rig.worker.mod2FtCalibState());
    // An empty port name fails before any glove can be asked, so the message still carries the
    // slot's letter, [L].
    rig.worker.start(QString(), 921600);
    EXPECT_EQ(QStringList{QStringLiteral("[L] 端口为空")}, rig.failures);
    EXPECT_EQ(1, rig.finished);

    // Without a port factory the worker tries to open the path itself, which cannot exist.
    HandWorker real(Right);
    QStringList failures;
    QObject::connect(&real, &HandWorker::failed, [&](const QString& m) { failures << m; });
    real.start(QStringLiteral("/nonexistent/orv-port"), 921600);
    ASSERT_EQ(1, failures.size());
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("[R] 打开失败"))) << failures[0].toStdString();
}

TEST(HandWorkerSim, blockingCallsIntoEndedThread_returnAtOnce)
{
    coreApp();
    QThread thread;
    auto* worker = new HandWorker(Right);
    worker->moveToThread(&thread);
    thread.start();
    // While the thread runs, the calls bring back the worker's real answers; an empty optional
    // would mean that no answer came.
    EXPECT_EQ(std::optional<QString>(QStringLiteral("tarnis 未初始化")),
              HandWorkerCalls::mod2FtCalibStatusMessageBlocking(worker, 2000));
    EXPECT_EQ(std::optional<int>(0), HandWorkerCalls::mod2FtCalibStateBlocking(worker, 2000));
    thread.quit();
    thread.wait();
    // Unbounded waits (-1): a helper that posted into the ended thread would hang here.
    EXPECT_FALSE(HandWorkerCalls::recreateIkBlocking(worker, -1).has_value());
    EXPECT_FALSE(HandWorkerCalls::startRawDumpBlocking(worker, "/tmp", "x", -1).has_value());
    EXPECT_FALSE(HandWorkerCalls::setCaptureSinkBlocking(worker, nullptr, -1));
    EXPECT_FALSE(HandWorkerCalls::startMod2FtCalibBlocking(nullptr).has_value());
    // The worker still belongs to the ended thread; deleting it from here is allowed because that
    // thread no longer runs.
    delete worker;
}

TEST(HandWorkerSim, blockingCallBehindTheThreadsLastEvent_returnsWhenTheThreadEnds)
{
    coreApp();
    QThread thread;
    auto* worker = new HandWorker(Right);
    worker->moveToThread(&thread);
    thread.start();
    // The thread's last event ends it; the call queued behind it never runs.
    QSemaphore busy;
    QMetaObject::invokeMethod(worker, [&busy, &thread] {
        busy.release();
        // Keeps the thread busy long enough for the test to queue its call behind this event,
        // before quit() ends the loop.
        QThread::msleep(50);
        thread.quit();
    }, Qt::QueuedConnection);
    // Waits until the event is running; without this the call could be queued ahead of it and
    // simply be answered.
    busy.acquire();
    EXPECT_FALSE(HandWorkerCalls::recreateIkBlocking(worker, -1).has_value()) << "would wait for ever";
    EXPECT_TRUE(thread.wait(5000));
    delete worker;
}

TEST(HandWorkerSim, streamStallThatEnds_loggedOnceThenRecovered)
{
    GloveSimConfig config;
    // On the glove's clock the silence lasts from 0.5 s to 2.5 s. The runs below stop at 1.4, 1.6,
    // 2.4 and 2.7 s: after 0.9 s of silence, after 1.1 s, just before its end and just after it.
    config.faults.stallAfterSec = 0.5;
    config.faults.stallForSec = 2.0;
    StepClock clock;
    WorkerRig rig(config, clock.fn());
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    const QString stalled = QStringLiteral("[R] 数据流中断");
    const QString resumed = QStringLiteral("[R] 数据流恢复");

    clock.run(rig.worker, 1400);   // samples until 0.5 s, then under a second of silence
    EXPECT_GT(rig.frames.size(), 50u);
    EXPECT_EQ(0, rig.count(stalled));
    EXPECT_FALSE(rig.worker.streamHealth().stalled);

    // The silence passes from 0.9 s to 1.1 s, and the stall must be reported within this step.
    clock.run(rig.worker, 200);
    EXPECT_EQ(1, rig.count(stalled));
    ASSERT_FALSE(rig.health.empty());
    EXPECT_TRUE(rig.health.back().stalled);

    clock.run(rig.worker, 800);    // still silent: reported once only
    EXPECT_EQ(1, rig.count(stalled));
    EXPECT_EQ(0, rig.count(resumed));
    const std::size_t framesBefore = rig.frames.size();

    clock.run(rig.worker, 300);    // the glove sends again from 2.5 s
    EXPECT_EQ(1, rig.count(resumed));
    EXPECT_GT(rig.frames.size(), framesBefore);
    EXPECT_FALSE(rig.worker.streamHealth().stalled);
    EXPECT_FALSE(rig.health.back().stalled);
    EXPECT_TRUE(rig.messages.indexOf(stalled) < rig.messages.indexOf(resumed));
    EXPECT_EQ(0, rig.messages.filter(QStringLiteral("校验错误")).size()) << "a clean stream logs no CRC errors";
    rig.worker.stop();
}

TEST(HandWorkerSim, flippedSampleBytes_crcErrorsLoggedOnceASecondAtTheirRate)
{
    GloveSimConfig config;
    config.faults.flipChance = 0.001;
    StepClock clock;
    WorkerRig rig(config, clock.fn());
    // What the glove had damaged by each CRC line, read when the line is emitted.
    std::vector<std::uint32_t> damagedAtLine;
    std::vector<int> rates;
    // The glove's counts when the first frame came (a sample before the
    // stream-on was drained by the start).
    std::uint32_t sentAtFirst = 0;
    std::uint32_t damagedAtFirst = 0;
    // The rig's own handler has already stored the frame, so a size of 1 marks the first one.
    QObject::connect(&rig.worker, &HandWorker::frameReady, [&](const HandFrameSnapshot&) {
        if (rig.frames.size() == 1) {
            sentAtFirst = rig.glove->engine().samplesSent();
            damagedAtFirst = rig.glove->engine().samplesDamaged();
        }
    });
    // The glove's count is read inside the emit; read after the run, it would hold the damage of
    // all three seconds.
    QObject::connect(&rig.worker, &HandWorker::statusMessage, [&](const QString& m) {
        static const QRegularExpression line(QStringLiteral("^\\[R\\] 校验错误 (\\d+) 包/秒$"));
        const QRegularExpressionMatch match = line.match(m);
        if (match.hasMatch()) {
            rates.push_back(match.captured(1).toInt());
            damagedAtLine.push_back(rig.glove->engine().samplesDamaged());
        }
    });
    rig.worker.start(QStringLiteral("sim"), 921600);
    ASSERT_TRUE(rig.started) << rig.failures.join('\n').toStdString();
    clock.run(rig.worker, 3000);

    // Windows of exactly one second: one line each, its count that second's damage.
    ASSERT_EQ(3u, rates.size());
    // Each rate is the growth since the line before. With 2 damaged at the first frame, 14 at the
    // first line and 23 at the second, the rates must be 12 and 9.
    std::uint32_t before = damagedAtFirst;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        EXPECT_EQ(int(damagedAtLine[i] - before), rates[i]) << "second " << i;
        before = damagedAtLine[i];
    }
    const auto& engine = rig.glove->engine();
    EXPECT_GT(engine.samplesDamaged(), 30u);
    // The leading 1 is the first frame, whose sample is already in sentAtFirst. With 2 sent and
    // none damaged at that point, and 602 sent and 40 damaged at the end, 1 + 600 - 40 = 561
    // frames must have come.
    EXPECT_EQ(1 + (engine.samplesSent() - sentAtFirst) - (engine.samplesDamaged() - damagedAtFirst),
              rig.frames.size())
        << "only the damaged samples are lost";
    ASSERT_FALSE(rig.health.empty());
    EXPECT_EQ(rates.back(), rig.health.back().crcErrorsPerSec);
    // Damaged packets in a row are one search for the next good one.
    EXPECT_GT(rig.health.back().resyncsPerSec, 0);
    // Three damaged packets in a row and one on its own make four CRC errors but two searches, so
    // the searches can equal the errors but not exceed them.
    EXPECT_LE(rig.health.back().resyncsPerSec, rates.back());
    EXPECT_FALSE(rig.health.back().stalled);
    rig.worker.stop();
}
