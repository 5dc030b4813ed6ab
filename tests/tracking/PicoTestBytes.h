// Helpers of the headset tests: datagrams built byte by byte with their CRC,
// an injected steady clock, a free loopback port, and a burst of one-byte
// datagrams sent with a marker that says when the loopback has passed them
// on. Test main thread.
#pragma once

#include "WireBytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace orv::trackingtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t crcOf(const Bytes& b, std::size_t n)
{
    std::uint32_t r = 1;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= b[i];
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return r;
}

inline void putFloat(Bytes& b, std::size_t at, float v)
{
    std::memcpy(&b[at], &v, 4);
}

inline void sealCrc(Bytes& b)
{
    wire::writeU32(&b[b.size() - 4], crcOf(b, b.size() - 4));
}

// A datagram of the given size with zero records and a correct CRC.
inline Bytes datagram(std::size_t size)
{
    Bytes b(size, 0);
    b[0] = 0xAA;
    b[1] = 0x55;
    sealCrc(b);
    return b;
}

inline std::size_t recordAt(int k, int f) { return 10 + 76 * std::size_t(k) + 4 * std::size_t(f); }

inline QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

struct FakeClock {
    qint64 now = 100000;
    auto fn() { return [this] { return now; }; }
};

inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A port nobody holds right now.
inline quint16 freePort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

// Sends n one-byte datagrams to 127.0.0.1:port, then a marker to a socket of
// our own; once the marker is in, the loopback has delivered the rest too.
inline bool sendJunk(QUdpSocket& sender, quint16 port, int n)
{
    QUdpSocket marker;
    if (!marker.bind(QHostAddress::LocalHost, 0))
        return false;
    for (int i = 0; i < n; ++i) {
        if (sender.writeDatagram("x", 1, QHostAddress::LocalHost, port) != 1)
            return false;
    }
    sender.writeDatagram("m", 1, QHostAddress::LocalHost, marker.localPort());
    return marker.waitForReadyRead(5000);
}

} // namespace orv::trackingtest
