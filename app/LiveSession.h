// A live session of one or two gloves: the start checks, the session token
// that drops an old session's reports, the delayed start of the second glove,
// the hand identification (and the refusal of two gloves of the same hand),
// the count of running workers and the end of the session, and the magnetic
// source poses the workers report.
//
// Thread: GUI thread; worker reports arrive queued, frames go straight to the
// frame hub on the worker threads.
#pragma once

#include "AppState.h"
#include "HandId.h"
#include "StreamHealth.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace orv {

class FrameHub;
class HandWorker;
class OutputCoordinator;
class SessionManager;
class VizFramePublisher;

class LiveSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kSecondHandDelayMs = 800;

    struct Services {
        FrameHub& hub;
        SessionManager& sessions;
        OutputCoordinator& output;
        VizFramePublisher& publisher;
        AppState& state;   // the controller's state record; the session edits its session fields
    };
    // What a session asks of the rest of the program, in the order it happens.
    struct Hooks {
        std::function<void()> emitState;
        std::function<void(const QString& line)> log;
        std::function<QString()> userName;
        // A new worker, before its thread starts: user and switches.
        std::function<void(HandWorker* worker)> configureWorker;
        std::function<void()> stopRawDump;
        // The session is over: the headset and the body solve end with it.
        std::function<void()> endBodyTracking;
    };

    LiveSession(const Services& services, Hooks hooks, QObject* parent = nullptr);

    void start();
    void stop();

    // Forgets which port holds which hand (a new session, a new topology).
    void clearIdentification();

    // A worker's parameters are known: its hand is identified (public for tests).
    void onWorkerParamsReady(int slot, const QStringList& paths, HandId hand);

    // handIndex 0 left, 1 right; false until that hand's worker reported one.
    bool coilRootPose(int handIndex, float pos[3], float quat[4]) const;

    // The stream health a hand's worker reported last in this session
    // (0 left, any other value right); all clear outside a session.
    StreamHealth streamHealth(int hand) const { return m_health[handFromInt(hand)]; }
    // A worker's report (public for tests): a stall marks the hand's frames stale.
    void onWorkerStreamHealth(HandId hand, const StreamHealth& health);

signals:
    void coilRootPoseChanged();

private:
    struct CoilRootPose {
        bool valid = false;
        float pos[3] = {0, 0, 0};
        float quat[4] = {0, 0, 0, 0};
    };

    void stopWorkersAndStreams();
    void wireWorker(HandWorker* worker, int slot);
    void startSecondHand(int baud, std::int64_t token);
    void onWorkerFailed(int slot, const QString& error);
    void identifyHand(int slot, HandId hand);
    void onWorkerStreamingStarted();
    void onWorkerCoilRootPose(int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz);
    void onWorkerFinished(int slot);
    void onWorkerEnded(int slot);
    void emitState() { m_hooks.emitState(); }
    void log(const QString& line) { m_hooks.log(line); }

    Services m_s;
    Hooks m_hooks;
    int m_activeWorkers = 0;
    bool m_sessionFailed = false;
    int m_detectedHand[2] = {-1, -1};
    CoilRootPose m_coilRoot[2];
    StreamHealth m_health[2];
};

} // namespace orv
