// A stop or a hang-up at each step of the parameter download (version, TX
// header, TX chunk, each RX channel) with the glove's waits at their full
// length: in-process against the simulated glove (stop from another thread),
// and through the session manager against orvelle-glove-sim on a pty (the real
// serial port's hang-up). The stop-to-end times go to the test log.
#include "GloveLink.h"
#include "HandWorker.h"
#include "ParamCache.h"
#include "ParamDownload.h"
#include "SessionManager.h"
#include "SimulatedGloveDevice.h"

#include "EnvGuard.h"
#include "SimGloveProcess.h"
#include "TestApp.h"
#include "Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::testsupport;
using orv::glovesim::GloveSimConfig;
using orv::glovesim::SimulatedGloveDevice;

namespace {

using Clock = std::chrono::steady_clock;

// No wait of the link is shortened: a stop that does not wake one shows as seconds.
ParamTimeouts fullTimeouts()
{
    ParamTimeouts t;
    t.versionMs = 10000;
    t.txHeaderMs = 10000;
    t.txChunkMs = 10000;
    t.rxMs = 12000;
    return t;
}

// Caught the wait instead of sitting out its time-out (those are 10 s and more).
constexpr double kEndedBoundMs = 2000;

struct Step {
    const char* name;      // as the simulator's --fault options take it
    int command;           // the request the glove leaves unanswered or hangs up on
    int rxChannel;         // -1: before any RX channel
};

const Step kSteps[] = {
    {"version", 1, -1},      {"tx", 30200, -1},       {"tx-chunk", 30201, -1}, {"rx0", 30230, 0},
    {"rx1", 30231, 1},       {"rx2", 30232, 2},       {"rx3", 30233, 3},       {"rx4", 30234, 4},
    {"rx5", 30235, 5},
};

// A glove log line ("<seconds> <what came in>") for a request of this command.
bool isRequest(const std::string& logLine, int command)
{
    const std::size_t space = logLine.find(' ');
    const std::string what = space == std::string::npos ? logLine : logLine.substr(space + 1);
    const std::string head = "FRAME " + std::to_string(command);
    return what == head || what.rfind(head + " ", 0) == 0;
}

QString folderOf(const QString& root, bool rightHand)
{
    return root + "/param/" + QString::fromStdString(glovesim::serialHex(glovesim::defaultSerialFor(rightHand)))
        + "/calib_param_dec";
}

QString uidOf(bool rightHand, int channel)
{
    return QString::fromStdString(glovesim::serialHex(glovesim::nodeUidFor(glovesim::defaultSerialFor(rightHand), channel)));
}

// The cache after a download cut short before RX channel `firstMissing` (-1:
// before TX was saved): a checked TX file and checked files of the channels
// before it, each with its check file, and nothing else.
void expectWholeEntriesOnly(const QString& folder, bool rightHand, int firstMissing)
{
    const QDir dir(folder);
    const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (firstMissing < 0) {
        EXPECT_TRUE(all.isEmpty()) << all.join(' ').toStdString();
        return;
    }
    QStringList expected;
    const QStringList tx = dir.entryList({"TX_*.param"}, QDir::Files);
    ASSERT_EQ(1, tx.size());
    EXPECT_TRUE(verifyCachedParam(dir.filePath(tx[0])));
    expected << tx[0] << tx[0] + ".crc";
    for (int c = 0; c < firstMissing; ++c) {
        const QStringList rx = dir.entryList({QStringLiteral("RX_%1_*.param").arg(uidOf(rightHand, c))}, QDir::Files);
        ASSERT_EQ(1, rx.size()) << "channel " << c;
        EXPECT_TRUE(verifyCachedParam(dir.filePath(rx[0])));
        expected << rx[0] << rx[0] + ".crc";
    }
    QStringList got = all;
    got.sort();
    expected.sort();
    EXPECT_EQ(expected, got) << "nothing of the channel that was cut short";
}

void report(const char* where, const char* what, const char* step, double ms)
{
    std::printf("[ download end ] %-9s %-7s at %-8s ended %7.1f ms after it (goal 200 ms)\n", where, what, step, ms);
}

class DownloadAbortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreApp();
        ASSERT_TRUE(m_root.isValid());
        m_env.set("ORVELLE_DATA_ROOT", m_root.path().toUtf8());
    }
    EnvGuard m_env;
    QTemporaryDir m_root;
};

} // namespace

TEST_F(DownloadAbortTest, stopFromAnotherThreadAtEachStep_endsAtOnceAsCancelledWithWholeEntriesOnly)
{
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        QTemporaryDir root;
        m_env.set("ORVELLE_DATA_ROOT", root.path().toUtf8());
        GloveSimConfig config;
        config.faults.silentCommand = step.command;
        SimulatedGloveDevice glove(config);
        std::vector<std::string> log;
        std::atomic<bool> reached{false};
        glove.engine().setLogCallback([&](const std::string& line) {
            log.push_back(line);
            if (isRequest(line, step.command))
                reached = true;
        });
        ASSERT_TRUE(glove.open(QIODevice::ReadWrite));

        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::atomic<Clock::rep> stoppedAt{0};
        // The stop comes as the session manager's does: from another thread,
        // while the worker sits in the step's wait.
        std::thread stopper([&] {
            while (!reached && !done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stoppedAt = Clock::now().time_since_epoch().count();
            cancel = true;
        });
        ParamSet set;
        QString error;
        QStringList progress;
        bool lineLost = true;
        const bool ok = downloadParams(&glove, &set, &error, [&](const QString& t) { progress << t; }, &cancel,
                                       fullTimeouts(), &lineLost);
        const auto endedAt = Clock::now();
        done = true;
        stopper.join();

        ASSERT_TRUE(reached);
        EXPECT_FALSE(ok);
        EXPECT_EQ(QStringLiteral("已取消"), error);
        EXPECT_FALSE(lineLost);
        EXPECT_TRUE(set.paths() == QStringList{QString()}) << "the set stays reset";
        const double ms = std::chrono::duration<double, std::milli>(endedAt.time_since_epoch()
                                                                    - Clock::duration(stoppedAt.load())).count();
        EXPECT_LT(ms, kEndedBoundMs);
        report("in-process", "stop", step.name, ms);
        EXPECT_TRUE(isRequest(log.back(), step.command)) << "no request after the stop: " << log.back();
        for (const QString& line : progress)
            EXPECT_FALSE(line.contains(QStringLiteral("下载失败")) || line.contains(QStringLiteral("重试")))
                << "a stop is no failure: " << line.toStdString();
        expectWholeEntriesOnly(folderOf(root.path(), config.rightHand), config.rightHand, step.rxChannel);
    }
}

TEST_F(DownloadAbortTest, gloveHangsUpAtEachStep_endsAtOnceAsLostWithWholeEntriesOnly)
{
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        QTemporaryDir root;
        m_env.set("ORVELLE_DATA_ROOT", root.path().toUtf8());
        GloveSimConfig config;
        config.rightHand = false;
        config.faults.hangupOnCommand = step.command;
        SimulatedGloveDevice glove(config);
        std::vector<std::string> log;
        Clock::time_point hungUpAt{};
        glove.engine().setLogCallback([&](const std::string& line) {
            log.push_back(line);
            if (isRequest(line, step.command))
                hungUpAt = Clock::now();
        });
        ASSERT_TRUE(glove.open(QIODevice::ReadWrite));

        ParamSet set;
        QString error;
        QStringList progress;
        bool lineLost = false;
        const bool ok = downloadParams(&glove, &set, &error, [&](const QString& t) { progress << t; }, nullptr,
                                       fullTimeouts(), &lineLost);
        const auto endedAt = Clock::now();

        ASSERT_NE(Clock::time_point{}, hungUpAt);
        EXPECT_FALSE(ok);
        EXPECT_EQ(QStringLiteral("手套断开"), error);
        EXPECT_TRUE(lineLost);
        EXPECT_TRUE(glove.hungUp());
        const double ms = std::chrono::duration<double, std::milli>(endedAt - hungUpAt).count();
        EXPECT_LT(ms, kEndedBoundMs);
        report("in-process", "hang-up", step.name, ms);
        for (const QString& line : progress)
            EXPECT_FALSE(line.contains(QStringLiteral("下载失败")) || line.contains(QStringLiteral("重试")))
                << "the lost glove is said once, as lost: " << line.toStdString();
        expectWholeEntriesOnly(folderOf(root.path(), config.rightHand), config.rightHand, step.rxChannel);
    }
}

TEST_F(DownloadAbortTest, stopBeforeTheVersionRetrySleep_endsWithoutTheNextTry)
{
    // The glove answers nothing: the stop lands in the pause between two tries.
    GloveSimConfig config;
    config.faults.noReplyVersion = true;
    SimulatedGloveDevice glove(config);
    int versionRequests = 0;
    glove.engine().setLogCallback([&](const std::string& line) { versionRequests += isRequest(line, 1) ? 1 : 0; });
    ASSERT_TRUE(glove.open(QIODevice::ReadWrite));
    ParamTimeouts t = fullTimeouts();
    t.versionMs = 50;
    t.retrySleepMs = 10000;
    std::atomic<bool> cancel{false};
    QString error;
    ParamSet set;
    const bool ok = downloadParams(&glove, &set, &error, [&](const QString& line) {
        if (line.startsWith(QStringLiteral("版本查询无回复")))
            cancel = true;
    }, &cancel, t);
    EXPECT_FALSE(ok);
    EXPECT_EQ(QStringLiteral("已取消"), error);
    EXPECT_EQ(1, versionRequests);
}

namespace {

// One worker of the session manager against a pty glove, and what it said.
struct PtyRun {
    QStringList messages;
    QStringList failures;
    int finished = 0;
    double stopMs = -1;      // stopHand() call to its return
    double lostMs = -1;      // hang-up to the worker's end
};

bool waitForLogLine(const QString& path, int command, int guardMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < guardMs) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n'))
                if (isRequest(line.toStdString(), command))
                    return true;
        }
        QThread::msleep(2);
    }
    return false;
}

PtyRun runOnPty(const QString& dir, const Step& step, bool hangUp)
{
    PtyRun run;
    const QString link = dir + "/glove";
    const QString simLog = dir + "/glove.log";
    SimGloveProcess sim;
    const std::string fault = hangUp ? std::string("--fault-hangup-at=") + step.name
                                     : std::string("--fault-no-reply=") + step.name;
    if (!sim.startOnLink("left", link.toStdString(), {"--log", simLog.toStdString(), fault})) {
        ADD_FAILURE() << "simulator did not start";
        return run;
    }
    QObject gui;
    std::atomic<Clock::rep> endedAt{0};
    SessionManager sessions([](const QString&) {});
    const bool started = sessions.startHand(0, link, 921600, [&](HandWorker* w, int) {
        w->setParamTimeouts(fullTimeouts());
        QObject::connect(w, &HandWorker::statusMessage, &gui, [&run](const QString& m) { run.messages << m; });
        QObject::connect(w, &HandWorker::failed, &gui, [&run](const QString& m) { run.failures << m; });
        QObject::connect(w, &HandWorker::finished, &gui, [&run] { ++run.finished; });
        // On the worker's thread as it ends: the figure carries no event-loop delay.
        QObject::connect(w, &HandWorker::finished, w, [&endedAt] { endedAt = Clock::now().time_since_epoch().count(); },
                         Qt::DirectConnection);
    });
    if (!started) {
        ADD_FAILURE() << "worker did not start";
        return run;
    }
    if (!waitForLogLine(simLog, step.command, 15000)) {
        ADD_FAILURE() << "the glove never saw the step's request";
        sessions.stopAll();
        return run;
    }
    if (hangUp) {
        // The simulator takes the link away as it hangs up.
        QElapsedTimer t;
        t.start();
        while (QFileInfo::exists(link) && t.elapsed() < 5000)
            QThread::usleep(200);
        const Clock::rep goneAt = Clock::now().time_since_epoch().count();
        waitUntil([&] { return run.finished > 0; }, 15000);
        // A poller held off the CPU may see the link go after the worker ended.
        if (endedAt != 0)
            run.lostMs = std::max(0.0, std::chrono::duration<double, std::milli>(Clock::duration(endedAt - goneAt)).count());
    } else {
        QThread::msleep(100);   // well inside the wait
        QElapsedTimer t;
        t.start();
        sessions.stopHand(Left);
        run.stopMs = double(t.nsecsElapsed()) / 1e6;
        waitUntil([&] { return run.finished > 0; }, 5000);
    }
    sessions.stopAll();
    return run;
}

} // namespace

TEST_F(DownloadAbortTest, workerOnPty_stopOrHangUpInAWait_endsTheWorkerAtOnce)
{
    const struct {
        const char* step;
        bool hangUp;
    } cases[] = {{"version", false}, {"tx", false}, {"tx-chunk", false}, {"rx3", false},
                 {"version", true},  {"tx", true},  {"tx-chunk", true},  {"rx5", true}};
    for (const auto& c : cases) {
        const Step* step = nullptr;
        for (const Step& s : kSteps)
            if (std::string(s.name) == c.step)
                step = &s;
        ASSERT_NE(nullptr, step);
        SCOPED_TRACE(std::string(c.step) + (c.hangUp ? " hang-up" : " stop"));
        QTemporaryDir dir;
        m_env.set("ORVELLE_DATA_ROOT", dir.path().toUtf8());
        const PtyRun run = runOnPty(dir.path(), *step, c.hangUp);
        EXPECT_EQ(1, run.finished);
        EXPECT_TRUE(run.failures.isEmpty()) << run.failures.join('\n').toStdString();
        const bool saidLost = run.messages.contains(QStringLiteral("[L] 手套断开"));
        EXPECT_EQ(c.hangUp, saidLost) << run.messages.join('\n').toStdString();
        const double ms = c.hangUp ? run.lostMs : run.stopMs;
        EXPECT_GE(ms, 0) << "the end was seen";
        EXPECT_LT(ms, kEndedBoundMs);
        report("worker", c.hangUp ? "hang-up" : "stop", c.step, ms);
        expectWholeEntriesOnly(folderOf(dir.path(), false), false, step->rxChannel);
    }
}
