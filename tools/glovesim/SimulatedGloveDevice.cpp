/*
 * Presents the glove engine as a QIODevice, so a host can use it as it would a serial port. The
 * clock drives it: advance brings the engine up to the present and is called from the timer, from
 * reads and writes and from polling alike. Once a hang-up is due, m_hungUp stays set, pending
 * output is discarded, reads and writes return -1, and the timer tick announces the end of the
 * channel once.
 */
#include "SimulatedGloveDevice.h"

#include <QThread>

#include <algorithm>
#include <chrono>

namespace orv::glovesim {
namespace {

std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The engine's start time comes from m_clock(), so m_clock must be declared before m_engine;
// m_realClock must come before m_clock, which moves the argument away.
SimulatedGloveDevice::SimulatedGloveDevice(const GloveSimConfig& config, QObject* parent, Clock clock)
    : QIODevice(parent),
      m_realClock(!clock),
      m_clock(clock ? std::move(clock) : Clock(steadyNow)),
      m_engine(config, m_clock())
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SimulatedGloveDevice::onTick);
}

SimulatedGloveDevice::~SimulatedGloveDevice() = default;

std::int64_t SimulatedGloveDevice::now() const { return m_clock(); }

bool SimulatedGloveDevice::open(OpenMode mode)
{
    // Unbuffered: QIODevice's own buffer would hide the engine's queue from bytesAvailable().
    if (!QIODevice::open(mode | QIODevice::Unbuffered))
        return false;
    // 120 Hz gives 8 ms. Above 1000 Hz the division truncates to 0, which would make the timer
    // fire continuously, so 1 ms is the floor.
    const int periodMs = std::max(1, static_cast<int>(1000.0 / m_engine.config().rateHz));
    m_timer.start(periodMs);
    return true;
}

void SimulatedGloveDevice::close()
{
    m_timer.stop();
    QIODevice::close();
}

bool SimulatedGloveDevice::advance() const
{
    if (m_hungUp)
        return false;
    m_engine.advanceTo(now());
    if (m_engine.hangupDue()) {
        m_hungUp = true;
        m_engine.takeAll();
        return false;
    }
    return m_engine.hasOutput();
}

void SimulatedGloveDevice::onTick()
{
    const bool had = m_engine.hasOutput();
    const bool has = advance();
    if (m_hungUp) {
        m_timer.stop();
        if (!m_finishedSignalled) {
            m_finishedSignalled = true;
            emit readChannelFinished();
        }
        return;
    }
    // While streaming, each tick with output signals. Otherwise only the change from empty to
    // non-empty does, so an unread reply is not announced again on every tick.
    if (has && (!had || m_engine.streaming()))
        emit readyRead();
}

qint64 SimulatedGloveDevice::bytesAvailable() const
{
    advance();
    return QIODevice::bytesAvailable() + static_cast<qint64>(m_engine.pendingBytes());
}

bool SimulatedGloveDevice::waitForReadyRead(int msecs)
{
    const std::int64_t start = now();
    const std::int64_t limit = msecs < 0 ? GloveSimEngine::kNever : start + std::int64_t(msecs) * 1'000'000;
    for (;;) {
        if (advance()) {
            emit readyRead();
            return true;
        }
        if (m_hungUp || !isOpen())
            return false;
        const std::int64_t t = now();
        const std::int64_t until = std::min(limit, m_engine.nextDeadlineNs());
        if (t >= limit)
            return false;
        if (until == GloveSimEngine::kNever && msecs < 0)
            return false;   // nothing will ever come without a write
        // An injected clock does not move by sleeping: one look is all there is.
        if (!m_realClock)
            return false;
        // Sleeps in slices of 0.1 to 5 ms: a deadline 20 ms away is approached in several steps,
        // with the engine and the time limit checked between them.
        const std::int64_t sleepNs = std::clamp<std::int64_t>(until - t, 100'000, 5'000'000);
        QThread::usleep(static_cast<unsigned long>(sleepNs / 1000));
    }
}

bool SimulatedGloveDevice::waitForBytesWritten(int)
{
    return false;   // writes complete at once
}

qint64 SimulatedGloveDevice::readData(char* data, qint64 maxSize)
{
    advance();
    if (m_hungUp)
        return -1;
    return static_cast<qint64>(m_engine.read(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(maxSize)));
}

qint64 SimulatedGloveDevice::writeData(const char* data, qint64 size)
{
    advance();
    if (m_hungUp)
        return -1;
    m_engine.feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)));
    // The signal is deferred to the event loop so that a slot which writes again does not re-enter
    // this call. By then the device may be closed or the output read, hence the second check.
    if (m_engine.hasOutput())
        QTimer::singleShot(0, this, [this] {
            if (isOpen() && m_engine.hasOutput())
                emit readyRead();
        });
    return size;
}

} // namespace orv::glovesim
