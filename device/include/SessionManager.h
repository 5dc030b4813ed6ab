// Owns the per-hand worker threads: starts a HandWorker for a hand on a port on
// a thread of its own, stops it again with a bounded wait, answers which worker
// serves which hand, and keeps a port blocked while a worker thread that did
// not end in time still runs (such a thread is parked, never deleted while it
// runs; its own finished signal deletes it). A plain class used on the GUI
// thread only; clean-up callbacks are queued to the application object.
#pragma once

#include "HandId.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QThread;

namespace orv {

class HandWorker;

class SessionManager {
public:
    using LogSink = std::function<void(const QString&)>;
    using OnCreated = std::function<void(HandWorker* worker, int slot)>;
    static constexpr int kDefaultStopTimeoutMs = 35000;

    struct HandSlot {
        std::uint8_t active = 0;
        std::uint64_t generation = 0;
        QString port;
        QThread* thread = nullptr;    // owned by the run, deleted by its clean-up
        HandWorker* worker = nullptr; // likewise
    };
    struct ZombiePort {
        QString port;
        QThread* thread = nullptr;
    };

    explicit SessionManager(LogSink log = {});
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Slot 0 for hand 0, else slot 1. False (with the "[err]" line) when the
    // port is still held by a worker thread that did not end.
    bool startHand(int hand, const QString& port, int baud, const OnCreated& onCreated = {});
    void stopHand(HandId hand);
    void stopAll();
    // The worker of an active slot whose worker reports this hand (slot 0 first).
    HandWorker* worker(int hand) const;
    bool hasWorker(int hand) const { return worker(hand) != nullptr; }
    // Forgets a slot whose worker finished on its own, stopping nothing.
    void releaseSlot(int slot);
    bool isPortBusy(const QString& port) const;
    void purgeZombies();
    int activeCount() const;

    // Read-only views for the controller and tests.
    const HandSlot& slot(int index) const { return (*m_slots)[handFromInt(index)]; }
    int zombieCount() const { return static_cast<int>(m_zombies->size()); }
    // How long a stop waits for the worker thread (tests shorten it).
    void setStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }

private:
    using Slots = std::array<HandSlot, 2>;
    using Zombies = QList<ZombiePort>;

    void stopSlot(int index);
    void wireRun(int index, std::uint64_t generation, HandWorker* worker, QThread* thread);
    void log(const QString& text) const;

    LogSink m_log;
    std::shared_ptr<Slots> m_slots;
    std::shared_ptr<Zombies> m_zombies;
    int m_stopTimeoutMs = kDefaultStopTimeoutMs;
};

} // namespace orv
