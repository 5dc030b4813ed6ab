// End to end: the session manager starts HandWorkers on their own threads
// against orvelle-glove-sim processes on pseudo-terminals (pause, version
// query, parameter download, runtime, IK, streaming, time sync), the solved
// skeletons are checked against the simulator's hand motion, a second start
// finds the cache, and killing a simulator ends its worker. Also the
// manager's guard against a worker thread that does not end.
#include "HandMotion.h"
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
#include <cmath>
#include <cstring>
#include <mutex>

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

// Worst joint distance (metres) between a snapshot and the simulated hand at
// time t; the truth is in the right-hand model, a left snapshot is mirrored.
double jointErrorM(const HandFrameSnapshot& s, const glovesim::HandMotion& motion, double t)
{
    glovesim::SampleTruth truth;
    motion.truthAt(t, &truth);
    double worst = 0;
    for (int j = 0; j < 21; ++j) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double expected = (k == 0 && !motion.rightHand()) ? -truth.joints[j].p[k] : truth.joints[j].p[k];
            d += std::pow(s.jointPos[j][k] - expected, 2);
        }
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
    ASSERT_TRUE(rightSim.startOnLink("right", rightLink.toStdString(), {"--log", (dir.path() + "/right.log").toStdString()}));
    ASSERT_TRUE(leftSim.startOnLink("left", leftLink.toStdString(), {"--log", (dir.path() + "/left.log").toStdString()}));

    QObject gui;
    QStringList managerLog;
    SessionManager sessions([&](const QString& line) { managerLog << line; });
    Observed slot0, slot1;   // slot 0 gets the right glove: the worker learns its hand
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
        QString path;
        bool right;
        double streamStartSec;
    };
    GloveLog logs[2] = {{dir.path() + "/right.log", true, 0}, {dir.path() + "/left.log", false, 0}};
    for (GloveLog& g : logs) {
        const std::vector<SimLogLine> log = readSimLog(g.path);
        const int pause = findCommand(log, QStringLiteral("AT+STREAM_MODE=10001"));
        const int version = findCommand(log, QStringLiteral("FRAME 1"), pause + 1);
        const int streamOn = findCommand(log, QStringLiteral("AT+STREAM_MODE=10000"), version + 1);
        ASSERT_GE(pause, 0) << g.path.toStdString();
        ASSERT_GT(version, pause) << g.path.toStdString();
        ASSERT_GT(streamOn, version) << g.path.toStdString();
        g.streamStartSec = log[streamOn].sec;
    }

    ASSERT_TRUE(waitUntil([&] { return slot0.frameCount() >= 150 && slot1.frameCount() >= 150; }, 8000));
    for (Observed* o : {&slot0, &slot1}) {
        const GloveLog& g = logs[o == &slot0 ? 0 : 1];
        SCOPED_TRACE(g.right ? "right glove" : "left glove");
        const glovesim::HandMotion motion(g.right);
        const double periodSec = 1.0 / 120.0;   // the simulator's default rate
        const std::vector<HandFrameSnapshot> frames = o->copy();
        int gaps = 0, solved = 0, unsolvedAfterFirst = 0, compared = 0, nearTruth = 0;
        double tipMin = 1e9, tipMax = -1e9, worst = 0, sumSquares = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const HandFrameSnapshot& s = frames[i];
            if (i > 0 && s.frameIndex != frames[i - 1].frameIndex + 1)
                ++gaps;
            if (!s.ikValid) {
                unsolvedAfterFirst += solved > 0 ? 1 : 0;
                continue;
            }
            ++solved;
            // Index tip height above the palm: the hand opens and closes.
            tipMin = std::min<double>(tipMin, s.jointPos[8][2]);
            tipMax = std::max<double>(tipMax, s.jointPos[8][2]);
            // A frame that ran the IK step brings a new skeleton; frame n is
            // the glove's n-th sample since stream-on. Skip the solver's warm-up.
            const bool ranIk = i == 0 || std::memcmp(s.jointPos, frames[i - 1].jointPos, sizeof s.jointPos) != 0;
            if (ranIk && s.frameIndex > 30) {
                const double error = jointErrorM(s, motion, g.streamStartSec + (s.frameIndex - 1) * periodSec);
                worst = std::max(worst, error);
                sumSquares += error * error;
                nearTruth += error < 0.002 ? 1 : 0;
                ++compared;
            }
        }
        EXPECT_EQ(0, gaps) << "one snapshot per glove sample";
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
        EXPECT_LT(worst, 0.01) << "joint error against the simulated hand, metres";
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
    Observed again;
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
