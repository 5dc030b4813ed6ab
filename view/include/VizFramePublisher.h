// Turns each glove's source-unit attitude into the 3D view's wrist anchor
// while attitude follow is on. The object lives on the GUI thread (settings,
// re-zeroing, republish); its drain timer lives on the controller's publisher
// thread, where mailbox reads and anchor maths for live frames run; hand
// worker threads only wake it through requestDrain().
#pragma once

#include "HandId.h"
#include "QuatMath.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <mutex>

class QThread;

namespace orv {

class HandVizSink;
class LatestFrameSlot;
struct HandFrameSnapshot;

class VizFramePublisher : public QObject {
    Q_OBJECT
public:
    explicit VizFramePublisher(QObject* parent = nullptr);
    ~VizFramePublisher() override;

    // mailbox: the left/right LatestFrameSlot pair. A null sink detaches the
    // view; once this returns no publisher-thread call into the old sink is
    // still running. The first call with a thread creates the drain timer there.
    void attach(LatestFrameSlot* mailbox, HandVizSink* sink, QThread* thread);
    // While the flag reads true nothing is drained (playback owns the view).
    void setPlaybackFlag(const std::atomic<bool>* flag);
    void setViewActive(bool active);

    // Any thread, every live frame: queues at most one drain.
    void requestDrain();
    void stop();
    void stopTimer();

    void setAhrsFollow(bool on);
    void setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg);
    void recenter();
    void resetAnchors();
    // frameIndex < 0: the side's last frame index. Runs on the caller's thread.
    void republishAnchor(int hand, int frameIndex);

    bool displayedAnchor(int hand, double out[4]) const;
    bool hasAnchor(int hand) const;
    bool isRecenterPending(int hand) const;
    // The body IK step reads this to know whether the view is shown.
    bool isPaused() const { return m_paused.load(); }

    // Publisher thread: the timer's slot; drains unless paused or in playback.
    void onDrainTimeout();

private:
    void drain();
    bool processFrame(const HandFrameSnapshot& snap);
    bool anchorLocked(int side, math::QuatD* out) const;
    static int sideOf(int hand) { return handFromInt(hand); }

    std::atomic<LatestFrameSlot*> m_mailbox{nullptr};
    std::atomic<HandVizSink*> m_sink{nullptr};
    std::mutex m_sinkMutex;                 // held around every call into the sink
    // Lives on the publisher thread and dies with it; the guard notices that.
    QPointer<QTimer> m_drainTimer;
    std::atomic<const std::atomic<bool>*> m_playbackFlag{nullptr};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_active{false};

    std::mutex m_drainMutex;
    bool m_drainPending = false;
    std::atomic<std::int64_t> m_lastSeq[2] = {0, 0};

    mutable std::mutex m_stateMutex;
    bool m_ahrsFollow = false;
    int m_rollOffsetDeg = 0;
    int m_pitchOffsetDeg = 0;
    int m_yawOffsetDeg = 0;
    math::QuatD m_sample[2] = {math::kQuatIdentity, math::kQuatIdentity};
    math::QuatD m_reference[2] = {math::kQuatIdentity, math::kQuatIdentity};
    bool m_hasSample[2] = {false, false};
    bool m_recenterPending[2] = {false, false};
    std::int32_t m_lastFrameIndex[2] = {-1, -1};
};

} // namespace orv
