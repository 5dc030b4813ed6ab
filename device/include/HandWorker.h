// The per-hand glove worker: opens the glove's serial port, downloads or finds
// its parameters, runs the sensor runtime and the hand IK on every read and
// emits one HandFrameSnapshot per decoded frame; watches the stream (silence,
// CRC errors, resyncs); plus the raw serial dump, the hardware query and the
// glove time sync.
//
// Thread: lives on its own HandWorkerThread (moved there by the session
// manager before the thread starts); every slot runs there. Safe from any
// thread: requestCancel, hand, setUserName, the two display switches and
// setTimeSyncEnabled; HandWorkerCalls holds the bounded blocking calls from
// the GUI thread. The hand IK is its HandIkStage, the glove time sync the
// process-wide TimeSyncRegistry.
#pragma once

#include "CoilShiftText.h"
#include "HandFrameSnapshot.h"
#include "HandId.h"
#include "HardwareDeviceInfo.h"
#include "StreamHealth.h"
#include "orvelle_magsensor.h"

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QIODevice;
class QTimer;
class QextSerialPort;

namespace orv {

struct AxisMap;
class CalibCaptureBuffer;
class FingerDisturbDetector;
class HandIkStage;
class RawDumpWriter;
class StreamHealthMonitor;
class LinkAbort;
struct ParamSet;
struct ParamTimeouts;

class HandWorker : public QObject {
    Q_OBJECT
public:
    // Creates the (not yet opened) device for a port name; the seam tests use
    // to run a worker against the in-process simulated glove.
    using PortFactory = std::function<QIODevice*(const QString& portName, int baud, QObject* parent)>;
    // Steady-clock nanoseconds of the stream watchdog (tests step it by hand).
    using Clock = std::function<std::int64_t()>;

    static constexpr int kReadChunkBytes = 65536;
    static constexpr int kPollIntervalMs = 50;
    static constexpr double kIkBudgetMs = 4.0;
    static constexpr int kRawDumpStopWaitMs = 15000;

    explicit HandWorker(HandId hand, QObject* parent = nullptr);
    ~HandWorker() override;

    HandId hand() const { return handFromInt(m_hand.load()); }
    QString sideTag() const { return handPrefix(hand()); }
    void setUserName(const QString& name);
    QString userName() const;
    QString boardSerial() const { return m_boardSerial; }
    bool isStreaming() const { return m_streaming; }
    std::uint64_t framesEmitted() const { return m_framesEmitted; }

    // Sets the cancel flag; returns its old value.
    bool requestCancel() { return m_cancelRequested.exchange(true); }
    bool cancelRequested() const { return m_cancelRequested.load(); }

    void setPortFactory(PortFactory factory) { m_portFactory = std::move(factory); }
    void setWatchdogClock(Clock clock) { m_clock = std::move(clock); }
    // Worker thread: the stream health as last reported.
    const StreamHealth& streamHealth() const;
    // Waits of the glove exchanges (tests shorten them; defaults are the glove's).
    void setParamTimeouts(const ParamTimeouts& t);
    void setHardwareQueryTimeoutMs(int ms) { m_queryTimeoutMs = ms; }
    // "1", or "true"/"yes" in any letter case.
    static bool skipIkFromEnvironment();
    void setSkipIk(bool skip) { m_skipIk = skip; }

    void setShowRealCoilPosition(bool on) { m_showRealCoilPosition.store(on); }
    void setShowMagSourceAxes(bool on) { m_showMagSourceAxes.store(on); }

    // --- frame path (worker thread; public for tests and the benchmark) ---
    // Sensor and transmitter groups of one runtime frame (no IK groups).
    static HandFrameSnapshot snapshotFromFrame(const orvelle_magsensor::Frame& frame, HandId hand,
                                               std::int64_t timestampNs);
    // Turns the frames of one read into snapshots and emits frameReady for
    // each; the IK step runs on the last frame when allowed. Returns the IK
    // step's time in microseconds, or -1 when it did not run.
    double processFrames(std::span<const orvelle_magsensor::Frame> frames, std::int64_t timestampNs,
                         double runtimeMs);

    // --- hand IK (worker thread) ---
    bool createIk(HandId hand, QString* error);
    bool hasIk() const;
    const AxisMap& axisMap() const;
    const FingerDisturbDetector& disturbDetector() const;
    FingerDisturbDetector& disturbDetector();
    double headingTrimDeg() const;
    void loadCoilRootPose();
    void emitCoilRootPose();

    // --- calibration hooks (worker thread; see HandWorkerCalls) ---
    void setCaptureSink(CalibCaptureBuffer* sink) { m_captureSink = sink; }
    bool startMod2FtCalib();
    int mod2FtCalibState() const;
    QString mod2FtCalibStatusMessage() const;
    // The runtime's fingertip coil shift; nullopt without a runtime.
    std::optional<CoilShift> coilShift() const;

    // --- diagnostics (worker thread) ---
    bool queryHardwareInfo(HardwareDeviceInfo* out, QString* error);
    static void setTimeSyncEnabled(bool enabled);
    static bool timeSyncEnabled();

public slots:
    void start(const QString& portName, int baud);
    void stop();
    void onReadyRead();
    void onPortLost();

    void setEnableZupt(bool on);
    void setEnablePureMag(bool on);
    void setMagInterfOptions(const orvelle_magsensor::MagInterfOptions& options);

    void setPinchEnabled(bool on);
    void setMagDisturbEnabled(bool on);
    void setHeadingTrimDeg(double deg);
    bool recreateIk();

    QString startRawDump(const QString& dir, const QString& stamp);
    void stopRawDump();

signals:
    void statusMessage(const QString& msg);
    void paramsReady(const QStringList& paths, HandId hand);
    void streamingStarted();
    void frameReady(orv::HandFrameSnapshot snap);
    void failed(const QString& error);
    void finished();
    void coilRootPoseReady(int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz);
    // The stream went silent or came back, or its error rates changed (at
    // most once a second).
    void streamHealthChanged(orv::HandId hand, orv::StreamHealth health);

private:
    // The user's profile keeps the coil shift its calibration ran with.
    void applyProfileCoilShift(HandId hand);
    void finish();
    void close();
    // The glove's line went away (while streaming or during the download).
    void endLineLost();
    bool createRuntime(const QStringList& paths, HandId hand, QString* error);
    bool refetchRefusedChannels(ParamSet* params, LinkAbort* abort, QString* error);
    bool writeCommand(const QByteArray& text);
    bool sendStreamOn();
    QIODevice* createPort(const QString& name, int baud);
    void connectPortSignals();
    void fillIkFromCache(HandFrameSnapshot& snap) const;
    std::int64_t watchdogNowNs() const;
    void armStreamHealth();
    void noteStreamHealth(bool gotSamples);
    void addStatistics(double runtimeMs, double ikUs, std::int64_t readStartNs, bool timed);
    void stopRawDumpAndWait();
    void queueRawBytes(const char* data, qsizetype size);
    void timeSyncRegister();
    void timeSyncUnregister();
    void timeSyncSend();

    std::atomic<int> m_hand;
    mutable QMutex m_userMutex;
    QString m_userName;
    QString m_boardSerial;
    std::atomic<bool> m_cancelRequested{false};
    bool m_streaming = false;
    bool m_finishedEmitted = false;
    bool m_inReadyRead = false;
    bool m_readAgain = false;
    bool m_skipIk = false;
    bool m_enableZupt = true;
    bool m_enablePureMag = false;
    orvelle_magsensor::MagInterfOptions m_magInterfOptions;
    std::atomic<bool> m_showRealCoilPosition{false};
    std::atomic<bool> m_showMagSourceAxes{false};

    PortFactory m_portFactory;
    Clock m_clock;
    std::unique_ptr<StreamHealthMonitor> m_streamHealth;
    std::unique_ptr<ParamTimeouts> m_paramTimeouts;
    int m_queryTimeoutMs = 3000;
    QIODevice* m_port = nullptr;          // owned (child of this worker)
    QextSerialPort* m_serial = nullptr;   // m_port when it is a real serial port
    QTimer* m_pollTimer = nullptr;        // owned
    std::unique_ptr<orvelle_magsensor::Runtime> m_runtime;
    CalibCaptureBuffer* m_captureSink = nullptr;
    std::vector<orvelle_magsensor::Frame> m_frames;
    QByteArray m_readBuffer;
    std::uint64_t m_framesEmitted = 0;

    std::unique_ptr<HandIkStage> m_ik;

    std::shared_ptr<RawDumpWriter> m_rawDump;
};

// The types the worker's queued signals and calls carry (the frame record,
// HandId, HardwareDeviceInfo, MagInterfOptions); once per process, any thread.
void registerHandWorkerMetaTypes();

} // namespace orv

Q_DECLARE_METATYPE(orvelle_magsensor::MagInterfOptions)
