// The output stream's datagram socket: one unbound POSIX UDP socket (it leaves
// from an ephemeral port) that sends one datagram, or both hands' datagrams of
// a paced tick in a single sendmmsg call. Non-blocking: a full socket buffer is
// a failed send, never a wait.
// Opened and closed on the UDP send thread; send() and sendBatch() may be
// called from any thread while it is open (the kernel serialises them).
#pragma once

#include <QHostAddress>

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

// A destination in the form the socket calls take. Empty (length 0) when
// the address cannot be reached from the open socket's family.
struct UdpDestination {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool valid() const { return length > 0; }
};

class UdpSender {
public:
    using Destination = UdpDestination;

    UdpSender() = default;
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // A dual-stack IPv6 socket when the system has IPv6, else an IPv4 one.
    bool open();
    // Waits for sends in progress on other threads, so the descriptor is
    // never reused under them.
    void close();
    bool isOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }

    // IPv4 targets of a dual-stack socket are written as mapped addresses.
    Destination destinationFor(const QHostAddress& address, quint16 port) const;

    // True when the whole datagram was handed to the kernel.
    bool send(std::span<const std::uint8_t> datagram, const Destination& to) const;
    // Sends every datagram of the batch (at most kMaxBatch) in one call to the
    // same destination; returns how many went out whole, in order.
    static constexpr int kMaxBatch = 2;
    int sendBatch(std::span<const std::span<const std::uint8_t>> datagrams, const Destination& to) const;

private:
    // Counts the sends in progress around their use of the descriptor.
    class InUse;

    std::atomic<int> m_fd{-1};
    mutable std::atomic<int> m_users{0};
    std::atomic<bool> m_dualStack{false};
};

} // namespace orv
