// End to end: the session manager starts HandWorkers on their own threads
// against orvelle-glove-sim processes on pseudo-terminals (pause, version
// query, parameter download, runtime, IK, streaming, time sync), the solved
// skeletons are checked against the simulator's truth file, a second start
// finds the cache, and killing a simulator ends its worker. Also the
// manager's guard against a worker thread that does not end.
#include "HandWorker.h"
#include "SessionManager.h"

#include "EnvGuard.h"
#include "SimGloveProcess.h"
#include "TestApp.h"
#include "Wait.h"

#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

using namespace orv;
using namespace orv::testsupport;

namespace {

// What one worker reported; frames arrive on the worker thread.
struct Observed {
    std::mutex mutex;
    std::vector<HandFrameSnapshot> frames;
    QStringList messages;   // GUI thread
    QStringList failures;
    int finished = 0;
    bool streaming = false;

    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<HandFrameSnapshot> copy()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
};

void observe(HandWorker* worker, Observed* o, QObject* gui)
{
    QObject::connect(worker, &HandWorker::frameReady, worker,
                     [o](const HandFrameSnapshot& s) {
                         std::lock_guard lock(o->mutex);
                         o->frames.push_back(s);
                     },
                     Qt::DirectConnection);
    QObject::connect(worker, &HandWorker::statusMessage, gui, [o](const QString& m) { o->messages << m; });
    QObject::connect(worker, &HandWorker::failed, gui, [o](const QString& m) { o->failures << m; });
    QObject::connect(worker, &HandWorker::finished, gui, [o] { ++o->finished; });
    QObject::connect(worker, &HandWorker::streamingStarted, gui, [o] { o->streaming = true; });
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Simulator log lines are "<seconds since power-on> <command>".
struct SimLogLine {
    double sec = 0;
    QString command;
};

std::vector<SimLogLine> readSimLog(const QString& path)
{
    std::vector<SimLogLine> lines;
    for (const QString& line : readText(path).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(' ');
        lines.push_back({line.left(space).toDouble(), line.mid(space + 1)});
    }
    return lines;
}

// Index of the first line at or after `from` with this command, or -1.
int findCommand(const std::vector<SimLogLine>& log, const QString& command, int from = 0)
{
    for (int i = from; i < int(log.size()); ++i)
        if (log[i].command == command)
            return i;
    return -1;
}

// The simulator's truth file: the 21 true joints of every sample it sent, by
// the glove's sample number, already mirrored for a left glove. Only whole
// lines count: the simulator may be writing the last one.
using TruthJoints = std::array<std::array<double, 3>, 21>;

std::map<std::int32_t, TruthJoints> readTruth(const QString& path)
{
    std::map<std::int32_t, TruthJoints> out;
    QString text = readText(path);
    text.truncate(text.lastIndexOf('\n') + 1);
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return out;
    const QStringList header = lines.front().split(',');
    const int sequenceCol = int(header.indexOf(QStringLiteral("sequence")));
    const int firstJointCol = int(header.indexOf(QStringLiteral("j0_x")));
    if (sequenceCol < 0 || firstJointCol < 0)
        return out;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        if (cells.size() < firstJointCol + 63)
            continue;
        TruthJoints joints;
        for (int j = 0; j < 21; ++j)
            for (int k = 0; k < 3; ++k)
                joints[j][k] = cells[firstJointCol + 3 * j + k].toDouble();
        out[cells[sequenceCol].toInt()] = joints;
    }
    return out;
}

// Worst joint distance (metres) between a snapshot and one true sample.
double jointErrorM(const HandFrameSnapshot& s, const TruthJoints& truth)
{
    double worst = 0;
    for (int j = 0; j < 21; ++j) {
        double d = 0;
        for (int k = 0; k < 3; ++k)
            d += std::pow(s.jointPos[j][k] - truth[j][k], 2);
        worst = std::max(worst, std::sqrt(d));
    }
    return worst;
}

} // namespace

TEST(HandWorkerPty, twoGlovesStreamSolveAndSync_cacheOnRestart_killEndsWorker)
{
    coreApp();
    QTemporaryDir dir;
    EnvGuard env;
    env.set("ORVELLE_DATA_ROOT", dir.path().toUtf8());
    env.unset("ORV_SKIP_IK");
    const QString rightLink = dir.path() + "/right", leftLink = dir.path() + "/left";
    SimGloveProcess rightSim, leftSim;
    for (auto [sim, hand, link] : {std::tuple{&rightSim, "right", rightLink}, std::tuple{&leftSim, "left", leftLink}}) {
        const std::string base = (dir.path() + '/' + hand).toStdString();
        ASSERT_TRUE(sim->startOnLink(hand, link.toStdString(), {"--log", base + ".log", "--truth", base + ".truth.csv"}));
    }

    QObject gui;
    QStringList managerLog;
    // Declared before the manager: a failed assertion returns early, and the
    // workers still push frames into these until the manager has ended them.
    Observed slot0, slot1;   // slot 0 gets the right glove: the worker learns its hand
    Observed again;
    SessionManager sessions([&](const QString& line) { managerLog << line; });
    HandWorker::setTimeSyncEnabled(true);
    ASSERT_TRUE(sessions.startHand(0, rightLink, 921600, [&](HandWorker* w, int) { observe(w, &slot0, &gui); }));
    ASSERT_TRUE(sessions.startHand(1, leftLink, 921600, [&](HandWorker* w, int) { observe(w, &slot1, &gui); }));
    ASSERT_TRUE(waitUntil([&] { return slot0.streaming && slot1.streaming; }, 15000))
        << slot0.failures.join('\n').toStdString() << slot1.failures.join('\n').toStdString();
    EXPECT_TRUE(slot0.messages.contains(QStringLiteral("步骤3: 下载 TX...")));
    EXPECT_EQ(sessions.slot(0).worker, sessions.worker(1)) << "found by the glove's own hand";
    EXPECT_EQ(sessions.slot(1).worker, sessions.worker(0));

    // The start went through every step, in the glove's order: pause, version
    // query, parameter download, stream-on.
    for (Observed* o : {&slot0, &slot1}) {
        for (const char* step : {"步骤1: 暂停数据流...", "步骤2: 查询版本/SN...", "tarnis Runtime 已初始化", "handik 已创建"})
            EXPECT_TRUE(o->messages.contains(QString::fromUtf8(step))) << step;
        const QRegularExpression firstFrame(QStringLiteral("^首帧 frame=1 tips_valid=11111 forearm=1 ik=-?\\d+$"));
        EXPECT_EQ(1, o->messages.filter(firstFrame).size()) << o->messages.join('\n').toStdString();
    }
    struct GloveLog {
        QString name;
        bool right;
    };
    const GloveLog logs[2] = {{QStringLiteral("right"), true}, {QStringLiteral("left"), false}};
    for (const GloveLog& g : logs) {
        const std::vector<SimLogLine> log = readSimLog(dir.path() + '/' + g.name + ".log");
        const int pause = findCommand(log, QStringLiteral("AT+STREAM_MODE=10001"));
        const int version = findCommand(log, QStringLiteral("FRAME 1"), pause + 1);
        const int streamOn = findCommand(log, QStringLiteral("AT+STREAM_MODE=10000"), version + 1);
        ASSERT_GE(pause, 0) << g.name.toStdString();
        ASSERT_GT(version, pause) << g.name.toStdString();
        ASSERT_GT(streamOn, version) << g.name.toStdString();
    }

    ASSERT_TRUE(waitUntil([&] { return slot0.frameCount() >= 150 && slot1.frameCount() >= 150; }, 8000));
    for (Observed* o : {&slot0, &slot1}) {
        const GloveLog& g = logs[o == &slot0 ? 0 : 1];
        SCOPED_TRACE(g.right ? "right glove" : "left glove");
        const std::vector<HandFrameSnapshot> frames = o->copy();
        // Read after the copy: every sample the worker got is in the file.
        const std::map<std::int32_t, TruthJoints> truth = readTruth(dir.path() + '/' + g.name + ".truth.csv");
        int gaps = 0, lost = 0, solved = 0, unsolvedAfterFirst = 0, compared = 0, nearTruth = 0, noTruth = 0;
        // The worst frame, the glove samples since the step before it, and
        // the sample offset that fits it best: a solver that lags after a
        // long step shows an earlier sample.
        int worstFrame = 0, worstGap = 0;
        std::int32_t lastIkSequence = 0;
        HandFrameSnapshot worstSnap;
        double tipMin = 1e9, tipMax = -1e9, worst = 0, sumSquares = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const HandFrameSnapshot& s = frames[i];
            if (i > 0 && s.frameIndex != frames[i - 1].frameIndex + 1)
                ++gaps;
            if (i > 0)
                lost += s.sequence - frames[i - 1].sequence - 1;
            if (!s.ikValid) {
                unsolvedAfterFirst += solved > 0 ? 1 : 0;
                continue;
            }
            ++solved;
            // Index tip height above the palm: the hand opens and closes.
            tipMin = std::min<double>(tipMin, s.jointPos[8][2]);
            tipMax = std::max<double>(tipMax, s.jointPos[8][2]);
            // A frame that ran the IK step brings a new skeleton, solved from
            // the glove sample it carries. The glove drops samples the host
            // is too slow to take, so the pairing goes by the glove's sample
            // number, never by the count of frames. Skip the solver's warm-up.
            const bool ranIk = i == 0 || std::memcmp(s.jointPos, frames[i - 1].jointPos, sizeof s.jointPos) != 0;
            if (ranIk && s.frameIndex > 30) {
                const auto it = truth.find(s.sequence);
                if (it == truth.end()) {
                    ++noTruth;
                    continue;
                }
                const double error = jointErrorM(s, it->second);
                if (error > worst) {
                    worstFrame = s.frameIndex;
                    worstGap = s.sequence - lastIkSequence;
                    worstSnap = s;
                }
                worst = std::max(worst, error);
                sumSquares += error * error;
                nearTruth += error < 0.002 ? 1 : 0;
                ++compared;
            }
            if (ranIk)
                lastIkSequence = s.sequence;
        }
        int bestOffset = 0;
        double bestError = 1e9;
        for (int k = -40; worstFrame > 0 && k <= 3; ++k) {
            const auto it = truth.find(worstSnap.sequence + k);
            const double e = it == truth.end() ? 1e9 : jointErrorM(worstSnap, it->second);
            if (e < bestError)
                bestError = e, bestOffset = k;
        }
        EXPECT_EQ(0, gaps) << "one snapshot per sample received";
        EXPECT_EQ(0, noTruth) << "every solved sample is one the glove sent";
        EXPECT_EQ(1, frames.front().frameIndex);
        EXPECT_GT(solved, 100);
        EXPECT_EQ(0, unsolvedAfterFirst) << "frames between IK steps carry the last skeleton";
        EXPECT_GT(compared, 20);
        // The glove measures with 0.5 mm of noise by default: matched to its
        // own sample a frame's worst joint lies within about a millimetre (one
        // sample off is about a millimetre away as well); a finger the solver
        // holds for a step may lag a few millimetres.
        EXPECT_GE(nearTruth, compared * 95 / 100) << "of " << compared << " solved frames within 2 mm";
        EXPECT_LT(std::sqrt(sumSquares / std::max(compared, 1)), 0.0012) << "RMS of each frame's worst joint, metres";
        EXPECT_LT(worst, 0.01) << "joint error against the simulated hand, metres: frame " << worstFrame << ", "
                               << worstGap << " glove samples after the step before (" << lost
                               << " samples lost in all); sample offset " << bestOffset << " fits it within "
                               << bestError << " m";
        EXPECT_GT(tipMax - tipMin, 0.005) << "the fingers move";
        EXPECT_EQ(frames.back().hand, g.right ? 1 : 0);
    }

    // Time sync: the first-registered hand pulses both gloves.
    spinFor(1200);
    EXPECT_TRUE(readText(dir.path() + "/right.log").contains("AT+PR"));
    EXPECT_TRUE(readText(dir.path() + "/left.log").contains("AT+PR"));
    HandWorker::setTimeSyncEnabled(false);

    // The right glove goes away.
    rightSim.signal(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return slot0.finished > 0 && sessions.slot(0).active == 0; }, 5000));
    spinFor(200);
    EXPECT_EQ(1, slot0.finished);
    EXPECT_EQ(1, slot0.messages.count(QStringLiteral("[R] 手套断开")));
    EXPECT_TRUE(slot0.failures.isEmpty());
    EXPECT_EQ(1, sessions.activeCount());

    sessions.stopAll();
    EXPECT_EQ(0, sessions.activeCount());
    EXPECT_EQ(1, slot1.finished);

    // Second start of the left glove: everything from the cache.
    ASSERT_TRUE(sessions.startHand(0, leftLink, 921600, [&](HandWorker* w, int) { observe(w, &again, &gui); }));
    ASSERT_TRUE(waitUntil([&] { return again.streaming && again.frameCount() >= 10; }, 10000))
        << again.failures.join('\n').toStdString();
    EXPECT_TRUE(again.messages.contains(QStringLiteral("步骤3: TX 命中缓存")));
    EXPECT_TRUE(again.messages.contains(QStringLiteral("通道0 RX 命中缓存")));
    EXPECT_EQ(2u, sessions.slot(0).generation);
    sessions.stopAll();
    EXPECT_TRUE(managerLog.isEmpty()) << managerLog.join('\n').toStdString();
}

TEST(SessionManagerTest, stuckWorkerParksPort_untilItsThreadEnds)
{
    coreApp();
    QStringList log;
    SessionManager sessions([&](const QString& line) { log << line; });
    sessions.setStopTimeoutMs(200);
    const QString port = QStringLiteral("/nonexistent/orv-stuck");
    auto gate = std::make_shared<QSemaphore>();
    HandWorker* stuck = nullptr;
    ASSERT_TRUE(sessions.startHand(1, port, 921600, [&](HandWorker* w, int slot) {
        EXPECT_EQ(1, slot);
        stuck = w;
        // Runs on the new thread before the worker's start: the thread hangs here.
        QObject::connect(w->thread(), &QThread::started, [gate] { gate->acquire(); });
    }));
    EXPECT_EQ(1u, sessions.slot(1).generation);
    EXPECT_EQ(1, sessions.activeCount());
    EXPECT_EQ(nullptr, sessions.worker(0));

    sessions.stopHand(Right);
    EXPECT_EQ(0, sessions.activeCount());
    EXPECT_EQ(1, sessions.zombieCount());
    EXPECT_TRUE(sessions.isPortBusy(port));
    EXPECT_FALSE(sessions.isPortBusy(port.toUpper()));
    EXPECT_FALSE(sessions.isPortBusy(QString()));
    ASSERT_EQ(1, log.size());
    EXPECT_EQ(QStringLiteral("[warn] hand1 stop 超时，端口 %1 标为占用直至线程退出").arg(port), log[0]);

    EXPECT_FALSE(sessions.startHand(1, port, 921600));
    EXPECT_EQ(QStringLiteral("[err] 端口 %1 仍被未退出的旧会话占用，拒绝启动").arg(port), log.last());
    EXPECT_FALSE(sessions.startHand(0, port, 921600)) << "the port is taken whatever the slot";

    // The old thread ends (its start fails on the missing port): the port is free again.
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return sessions.zombieCount() == 0; }, 5000));
    ASSERT_TRUE(sessions.startHand(1, port, 921600));
    EXPECT_EQ(2u, sessions.slot(1).generation);
    ASSERT_TRUE(waitUntil([&] { return sessions.activeCount() == 0; }, 5000)) << "finished on its own";
    sessions.stopHand(Right);   // inactive: returns at once
    sessions.stopAll();
    EXPECT_EQ(0, sessions.activeCount());
    (void)stuck;
}
