// The glove time sync: the serial ports of the streaming gloves and the
// once-a-second "AT+PR\r" pulse. With two gloves the first-registered port's
// thread sends the pulse to both, back to back, so the gloves see it at the
// same moment; with one glove its own thread sends it.
//
// Thread: any; one mutex guards everything. Ports are only written under it
// and a worker removes its port before deleting it, so every port held here
// is alive.
#pragma once

#include <QMutex>

#include <cstdint>
#include <functional>

class QextSerialPort;

namespace orv {

class TimeSyncRegistry {
public:
    static constexpr std::int64_t kPeriodNs = 1'000'000'000;
    // Writes the pulse to one port (called under the registry's lock).
    using Writer = std::function<void(QextSerialPort* port)>;
    using Clock = std::function<std::int64_t()>;   // steady nanoseconds

    // The process-wide registry the hand workers share.
    static TimeSyncRegistry& shared();

    explicit TimeSyncRegistry(Writer writer = {}, Clock clock = {});

    void setEnabled(bool enabled);
    bool enabled() const;
    // Up to two ports; adding one twice keeps one entry.
    void add(QextSerialPort* port);
    void remove(QextSerialPort* port);
    // From the read loop of the port's own worker: sends the pulse when this
    // port is the sender and a period has passed. Returns the ports written.
    int pulseFrom(QextSerialPort* self);

private:
    Writer m_writer;
    Clock m_clock;
    mutable QMutex m_mutex;
    QextSerialPort* m_ports[2] = {nullptr, nullptr};
    bool m_enabled = false;
    std::int64_t m_lastSendNs = 0;
    bool m_gapPrinted = false;
};

} // namespace orv
