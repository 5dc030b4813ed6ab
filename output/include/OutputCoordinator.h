// Single entry point of the output side: streams hand frames (and the body
// frame) as UDP datagrams from its own send thread, directly as frames arrive
// (≤ 120 Hz) or paced at the set rate (> 120 Hz, or the full-body mode), and
// owns the CSV and BVH recorders.
// Lives on the GUI thread (setters, reset, body frame, recording); the hand
// worker threads call submitSnapshot()/forwardToRecorders(). "UdpSendThread",
// which it owns, opens the socket and runs the pacer and queued drains; a
// direct-mode frame that finds nothing queued and nobody sending is converted
// and sent by the hand worker thread itself (a non-blocking send, no wait on
// the network), which spares a thread wake-up per frame.
#pragma once

#include "BodyOutputFrame.h"
#include "HandFrameSnapshot.h"
#include "OutputFrame.h"
#include "UdpDatagrams.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QHostInfo;
class QThread;

namespace orv {

class CsvRecordService;
class BvhRecordService;
class FramePathProbe;
class LatestFrameSlot;
class PacedClock;
class PacedWaiter;
class UdpPacer;
class UdpSender;
class UdpSnapshotRing;
struct UdpDestination;

// Values of the record file format (settings "output/record_file_format").
inline constexpr int kRecordFormatCsv = 0;
inline constexpr int kRecordFormatBvh = 1;

class OutputCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr int kDirectMaxRateHz = 120;
    static constexpr int kMaxRateHz = 240;
    static constexpr quint16 kDefaultPort = kDefaultUdpPort;

    struct Counters {
        quint64 sentDatagrams = 0;    // send call wrote the whole datagram
        quint64 failedDatagrams = 0;  // error, short write or no usable target
        quint64 submittedFrames = 0;  // accepted by submitSnapshot()
        quint64 ringDrops = 0;        // oldest frame dropped from a full ring
    };

    // Starts the send thread on the steady clock.
    explicit OutputCoordinator(QObject* parent = nullptr);
    // Same with the pacer's clock and wait replaced (tests, benchmarks). The
    // waiter must wait on the clock's time line.
    OutputCoordinator(std::unique_ptr<PacedClock> clock, std::unique_ptr<PacedWaiter> waiter,
                      QObject* parent = nullptr);
    // Stops both recorders (3 s each), then the send thread (5 s).
    ~OutputCoordinator() override;

    // The controller's left/right frame slots (read by the pacer) and its
    // playback flag (while set nothing is sent). Not owned; must outlive us.
    void setFrameSlots(const LatestFrameSlot* leftRightPair);
    void setPlaybackFlag(const std::atomic<bool>* playbackActive);

    // An IP address is used as is; an empty text means 127.0.0.1; a host name
    // is resolved asynchronously and nothing is sent until it resolves (a
    // failed look-up is reported through statusMessage). Port 0 means kDefaultUdpPort.
    void setTarget(const QString& host, quint16 port);
    void setStreamMode(int mode);          // UdpStreamMode value; outside 0..4 sent as 0
    void setCoordMode(int mode);           // here and in both recorders
    void setRateHz(int hz);                // clamped to 1..240
    void setEnabled(bool on);
    void setStorageDir(const QString& dir);
    void setRecordFormat(int format);      // kRecordFormatBvh, anything else CSV

    // Recording switch. Returns false when a start was refused at once (no
    // folder, the previous take still being written); the stored request is
    // then off again. When a started recording ends by itself or fails to
    // open, the request returns to off and recordingRequestChanged(false) is
    // emitted, so the next start request works.
    bool setRecording(bool on);
    bool recordingRequested() const { return m_recording; }
    bool isRecording() const;              // a recorder has its files open
    int recordedFrameCount() const;

    // Empties the ring, the pacer histories and the body frame on the send
    // thread; returns when done (bounded wait).
    void resetStreams();

    // Body frame of the full-body mode; ignored when any pointer is null.
    void setBodyFrame(const float positions[64][3], const float rotations[64][4], quint64 timestampNs,
                      const quint8 buttons[2], const float analog[4]);
    void clearBodyFrame();

    // Hand worker threads, once per live frame each.
    void submitSnapshot(const HandFrameSnapshot& snap);
    void forwardToRecorders(const HandFrameSnapshot& snap);

    // Benchmarks only: stage times of direct-mode frames. Not owned; null
    // (the default) turns it off. Set it while no frames flow.
    void setFramePathProbe(FramePathProbe* probe) { m_probe.store(probe); }

    Counters counters() const;
    int streamMode() const;
    int rateHz() const { return m_rate.load(); }
    int coordMode() const { return m_coordMode.load(); }
    bool isEnabled() const { return m_enabled.load(); }
    bool isPacing() const { return m_pacingActive.load(); }
    QHostAddress targetAddress() const;    // null while a host name is being resolved or failed
    quint16 targetPort() const;
    QString targetText() const;            // address text, or the host name while unresolved

    CsvRecordService* csvRecorder() const { return m_csv; }
    BvhRecordService* bvhRecorder() const { return m_bvh; }

signals:
    void statusMessage(QString msg);
    void recordingStarted();
    void recordingFinished(int rowCount);
    // The stored recording request went back to off without setRecording(false).
    void recordingRequestChanged(bool on);
    // A take ended failed or incomplete (folder not made, write error, nothing
    // usable); error is the recorder's text.
    void recordingFailed(QString error);

private:
    void init();
    void onRecorderFinished(bool ok, const QString& error);
    void onTargetLookup(int generation, const QString& host, const QHostInfo& info);

    bool needsPacing() const;
    bool playbackActive() const;
    void postToSendThread(std::function<void()> fn);
    bool runOnSendThread(std::function<void()> fn, int timeoutMs);

    // Send thread only.
    void onSendThreadStarted();
    void onSendThreadFinished();
    void drainRing();
    void sendQueued(const HandFrameSnapshot& snap, bool fromRing);
    void startPacing();
    void tick();                        // OutputCoordinatorPacing.cpp
    bool waitNextTick();                // true: tick again in place
    void sendPaced();
    // Any thread: converts by the wire mode, encodes and sends one frame.
    void sendFrame(const HandFrameSnapshot& snap, bool paced);
    // Encodes snap's datagram into out; 0 when the mode sends nothing for it.
    std::size_t encodeFrame(const HandFrameSnapshot& snap, bool paced, int mode, std::span<std::uint8_t> out) const;
    void sendBodyFrame();
    void countSends(int sent, int attempted);
    void updateDestinationLocked();
    void resetOnSendThread();
    std::int64_t periodNs() const;

    std::unique_ptr<PacedClock> m_clock;
    std::unique_ptr<PacedWaiter> m_waiter;

    std::atomic<const LatestFrameSlot*> m_slots{nullptr};
    std::atomic<FramePathProbe*> m_probe{nullptr};
    std::atomic<const std::atomic<bool>*> m_playback{nullptr};
    std::atomic<bool> m_enabled{false};
    std::atomic<int> m_rate{120};
    std::atomic<int> m_coordMode{kCoordModeInertial};

    // Configuration lock: target, port, wire mode, body frame.
    mutable std::mutex m_configMutex;
    QHostAddress m_target{QHostAddress::LocalHost};
    QString m_targetText{QStringLiteral("127.0.0.1")};
    quint16 m_port = kDefaultPort;
    std::unique_ptr<UdpDestination> m_destination;   // m_target:m_port for the open socket
    int m_mode = 0;
    BodyOutputFrame m_body;

    int m_lookupGeneration = 0;   // GUI thread: drops results of superseded look-ups
    bool m_recording = false;     // GUI thread: last recording request
    int m_recordFormat = kRecordFormatCsv;
    CsvRecordService* m_csv = nullptr;
    BvhRecordService* m_bvh = nullptr;

    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
    std::unique_ptr<UdpSender> m_sender;   // opened and closed on the send thread, sends from any thread
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pacingActive{false};
    std::atomic<bool> m_sendWorkPosted{false};       // a call was posted since the tick loop last looked
    std::int64_t m_periodNs = 8'333'333;   // send thread
    std::int64_t m_deadlineNs = 0;         // send thread

    std::unique_ptr<UdpSnapshotRing> m_ring;
    std::unique_ptr<UdpPacer> m_pacer;     // send thread
    std::array<std::uint8_t, kMaxDatagramBytes> m_buffer{};   // send thread (paced and body datagrams)
    std::array<std::uint8_t, kMaxDatagramBytes> m_buffer2{};  // send thread (the second hand's)

    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_failed{0};
    std::atomic<quint64> m_submitted{0};
    std::atomic<quint64> m_ringDrops{0};
};

} // namespace orv
