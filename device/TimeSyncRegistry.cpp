/*
 * Keeps up to two serial ports and paces one shared pulse to them. Each port's worker polls
 * pulseFrom(), which decides under the lock whether that caller is the sender and whether a period
 * has passed, then writes to the registered ports itself. The writer and clock can be injected;
 * empty ones fall back to the serial write and the steady clock.
 */
#include "TimeSyncRegistry.h"

#include "GloveLink.h"
#include "QextSerialPort.h"
#include "SteadyClock.h"

#include <QByteArray>
#include <QMutexLocker>

#include <cstdio>

namespace orv {

TimeSyncRegistry& TimeSyncRegistry::shared()
{
    static TimeSyncRegistry registry;
    return registry;
}

TimeSyncRegistry::TimeSyncRegistry(Writer writer, Clock clock) : m_writer(std::move(writer)), m_clock(std::move(clock))
{
    if (!m_writer)
        m_writer = [](QextSerialPort* port) { port->writeRaw(QByteArray(kAtTimeSyncPulse)); };
    if (!m_clock)
        m_clock = [] { return steadyNowNs(); };
}

void TimeSyncRegistry::setEnabled(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_enabled = enabled;
    // Zero means "nothing sent yet", so the first pulse after enabling goes out without waiting
    // for a period.
    if (enabled)
        m_lastSendNs = 0;
}

bool TimeSyncRegistry::enabled() const
{
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

void TimeSyncRegistry::add(QextSerialPort* port)
{
    if (!port)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_ports[0] == port || m_ports[1] == port)
        return;
    // The lowest free slot wins, and slot 0 is the sender: if its port is removed and another
    // added, the newcomer takes over sending. A third port is dropped silently.
    for (QextSerialPort*& slot : m_ports) {
        if (!slot) {
            slot = port;
            return;
        }
    }
}

void TimeSyncRegistry::remove(QextSerialPort* port)
{
    if (!port)
        return;
    QMutexLocker lock(&m_mutex);
    for (QextSerialPort*& slot : m_ports)
        if (slot == port)
            slot = nullptr;
}

int TimeSyncRegistry::pulseFrom(QextSerialPort* self)
{
    if (!self)
        return 0;
    QMutexLocker lock(&m_mutex);
    if (!m_enabled)
        return 0;
    QextSerialPort* targets[2] = {nullptr, nullptr};
    if (m_ports[0] && m_ports[1]) {
        if (m_ports[0] != self)
            return 0;
        targets[0] = m_ports[0];
        targets[1] = m_ports[1];
    } else {
        QextSerialPort* only = m_ports[0] ? m_ports[0] : m_ports[1];
        if (only != self)
            return 0;
        targets[0] = only;
    }
    const std::int64_t now = m_clock();
    if (m_lastSendNs != 0 && now - m_lastSendNs < kPeriodNs)
        return 0;
    // One timestamp covers both ports and is taken before the writes, so the time spent writing
    // doesn't stretch the period.
    m_lastSendNs = now;
    m_writer(targets[0]);
    if (!targets[1])
        return 1;
    m_writer(targets[1]);
    if (!m_gapPrinted) {
        m_gapPrinted = true;
        std::fprintf(stderr, "AT+PR dual send gap %.4f ms\n", (m_clock() - now) / 1e6);
    }
    return 2;
}

} // namespace orv
