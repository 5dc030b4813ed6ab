// The simulated glove behind a sequential QIODevice, so the host's link functions
// run against it in-process without a pty: writes feed the engine, reads take its
// output, and the glove's clock follows a steady clock (or an injected one).
// Lives on the thread that uses it (the test's or the hand worker's).
#pragma once

#include "GloveSimEngine.h"

#include <QIODevice>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace orv::glovesim {

class SimulatedGloveDevice : public QIODevice {
    Q_OBJECT
public:
    // Nanoseconds on a steady clock; empty: std::chrono::steady_clock.
    using Clock = std::function<std::int64_t()>;

    explicit SimulatedGloveDevice(const GloveSimConfig& config, QObject* parent = nullptr, Clock clock = {});
    ~SimulatedGloveDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWritten(int msecs) override;

    GloveSimEngine& engine() { return m_engine; }
    const GloveSimEngine& engine() const { return m_engine; }
    // The link went away (hang-up fault): reads give nothing and writes fail.
    bool hungUp() const { return m_hungUp; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Moves the engine to the clock's time; true when output is waiting.
    bool advance() const;
    void onTick();
    std::int64_t now() const;

    bool m_realClock;
    Clock m_clock;
    mutable GloveSimEngine m_engine;
    mutable bool m_hungUp = false;
    bool m_finishedSignalled = false;
    QTimer m_timer;
};

} // namespace orv::glovesim
