// The hand-over of frames between the threads: the two newest-frame slots,
// the handler every live frame runs through on its hand worker's thread, the
// playback gate, the session token that drops a stopped session's frames, the
// view sink's pointer and the status pump that wakes the GUI thread.
//
// Thread: onWorkerFrame runs on the hand worker threads and reaches only the
// slots, the gate, the token, the sink (under its shared lock) and the
// readers' thread-safe entry points; everything else runs on the GUI thread.
// The UDP send thread and the publisher thread read the slots and the gate, so
// the hub is built before and destroyed after every service that runs them.
#pragma once

#include "HandFrameSnapshot.h"
#include "LatestFrameSlot.h"
#include "StatusPump.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>

class QTimer;

namespace orv {

class HandVizSink;
class OutputCoordinator;
class VizFramePublisher;

class FrameHub : public QObject {
    Q_OBJECT
public:
    // GUI thread: publishes one hand's newest frame (status line, hints).
    using StatusPublisher = std::function<void(const HandFrameSnapshot& snap)>;
    // GUI thread: true while the status may be throttled (a running session
    // that already shows its frames).
    using ThrottleQuery = std::function<bool()>;

    explicit FrameHub(QObject* parent = nullptr);
    ~FrameHub() override;

    FrameHub(const FrameHub&) = delete;
    FrameHub& operator=(const FrameHub&) = delete;

    // The readers of the slots and the gate; set before any frame can run.
    void attachReaders(OutputCoordinator* output, VizFramePublisher* publisher);
    void setStatusPublisher(ThrottleQuery throttle, StatusPublisher publish);

    // The left slot; the right one follows it directly.
    LatestFrameSlot* frameSlots() { return m_slots; }
    const LatestFrameSlot* frameSlots() const { return m_slots; }

    // --- session token ---
    // A new session: frames and reports of older ones are dropped from now on.
    std::int64_t beginSession() { return m_sessionToken.fetch_add(1) + 1; }
    void endSession() { m_sessionToken.fetch_add(1); }
    std::int64_t currentSession() const { return m_sessionToken.load(); }
    bool isCurrentSession(std::int64_t token) const { return token == m_sessionToken.load(); }

    // --- playback gate: while set, live frames only reach the recorders ---
    void setPlaybackActive(bool on) { m_playbackActive.store(on); }
    bool isPlaybackActive() const { return m_playbackActive.load(); }
    const std::atomic<bool>* playbackFlag() const { return &m_playbackActive; }

    // --- view sink ---
    // Null detaches; returns only when no worker thread is inside the old sink.
    void setSink(HandVizSink* sink);
    HandVizSink* sink() const { return m_sink.load(); }

    // --- frames ---
    // Hand worker thread: every live frame of a session.
    void onWorkerFrame(const HandFrameSnapshot& snap, std::int64_t token);
    // GUI thread, gate set: one played frame into its hand's slot and the sink.
    void writePlayedFrame(const HandFrameSnapshot& snap);
    // GUI thread: the hand's stream went silent. Its slot gets a frame without
    // valid data, so the view, the status and the slot's readers stop showing
    // the last pose as live; nothing reaches the recorders or the direct UDP
    // stream. Nothing happens in playback, before any frame, or when a frame
    // newer than a stall already arrived.
    void markHandStale(int hand);
    // Empties both slots under their writer locks; what the pump published
    // before is not "seen" any more.
    void resetSlots();
    // Forgets pending status passes (session start and stop).
    void stopStatusPasses();
    // GUI thread, inside a status publication: whether its parts are due.
    bool takeEmitTurn(int hand) { return m_statusPump.takeEmitTurn(hand); }
    bool takeRecordSyncTurn() { return m_statusPump.takeRecordSyncTurn(); }

private:
    void onStatusTimer();
    void requestRepaint();

    LatestFrameSlot m_slots[2];
    std::atomic<bool> m_playbackActive{false};
    std::atomic<std::int64_t> m_sessionToken{0};
    // One writer per slot at every moment: a live frame and a played frame
    // take the hand's writer lock, and the live one re-checks the gate under it.
    std::mutex m_slotWriterMutex[2];
    // Guards the sink pointer against a detach while a worker thread is
    // inside requestRepaint.
    mutable std::shared_mutex m_sinkMutex;
    std::atomic<HandVizSink*> m_sink{nullptr};
    std::atomic<OutputCoordinator*> m_output{nullptr};
    std::atomic<VizFramePublisher*> m_publisher{nullptr};
    StatusPump m_statusPump;
    QTimer* m_statusTimer = nullptr;
    ThrottleQuery m_throttle;
    StatusPublisher m_publish;
};

} // namespace orv
