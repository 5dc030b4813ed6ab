/*
 * Owns one non-blocking UDP socket and sends datagrams to destinations prepared beforehand. open
 * settles the socket's family, and destinationFor builds addresses to match it, so a destination
 * must be made after open and made again if a reopen changes the family. Each send registers
 * itself through InUse before it reads the descriptor, which lets close withdraw the descriptor
 * first and then wait for the sends that may still use it.
 */
#include "UdpSender.h"

#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace orv {

class UdpSender::InUse {
public:
    // The count must go up before fd() is read. In the other order close could see no users and
    // close a descriptor that this thread is about to use.
    explicit InUse(const UdpSender& sender) : m_sender(sender) { m_sender.m_users.fetch_add(1); }
    ~InUse() { m_sender.m_users.fetch_sub(1); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    int fd() const { return m_sender.m_fd.load(); }

private:
    const UdpSender& m_sender;
};

UdpSender::~UdpSender() { close(); }

bool UdpSender::open()
{
    close();
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool dual = false;
    if (fd >= 0) {
        // Turning IPV6_V6ONLY off lets the one socket reach IPv4 targets too; if that is refused,
        // the socket is given up for a plain IPv4 one.
        const int off = 0;
        dual = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
        if (!dual) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Stored before the descriptor, so a thread that sees the socket open also sees its family.
    m_dualStack.store(dual);
    m_fd.store(fd, std::memory_order_release);
    return true;
}

void UdpSender::close()
{
    // The exchange lets one caller alone obtain the descriptor, so a repeated close finds -1 and
    // does nothing.
    const int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    // A send that counted itself before the exchange may still hold fd; one
    // that counts itself after it sees -1. Sends take microseconds.
    while (m_users.load() > 0)
        std::this_thread::yield();
    ::close(fd);
}

UdpSender::Destination UdpSender::destinationFor(const QHostAddress& address, quint16 port) const
{
    Destination d;
    const bool dualStack = m_dualStack.load();
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);   // also true for a v4-mapped IPv6 address
    if (v4 && !dualStack) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip4);
        std::memcpy(&d.address, &a, sizeof a);
        d.length = sizeof a;
        return d;
    }
    if (!dualStack || address.isNull())
        return d;   // IPv6 target without an IPv6 socket: not reachable
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (v4) {
        // Mapped form: bytes 0 to 9 stay zero, 10 and 11 are ff, and 12 to 15 hold the IPv4
        // address in network order.
        a.sin6_addr.s6_addr[10] = 0xff;
        a.sin6_addr.s6_addr[11] = 0xff;
        const quint32 be = htonl(ip4);
        std::memcpy(&a.sin6_addr.s6_addr[12], &be, sizeof be);
    } else {
        const Q_IPV6ADDR ip6 = address.toIPv6Address();
        std::memcpy(a.sin6_addr.s6_addr, ip6.c, sizeof a.sin6_addr.s6_addr);
        const QString scope = address.scopeId();
        bool numeric = false;
        const uint id = scope.toUInt(&numeric);
        // A scope may be an interface number or a name, and the socket call needs the number; an
        // unknown name gives 0, which means no scope.
        a.sin6_scope_id = numeric ? id : (scope.isEmpty() ? 0 : ::if_nametoindex(scope.toLocal8Bit().constData()));
    }
    std::memcpy(&d.address, &a, sizeof a);
    d.length = sizeof a;
    return d;
}

bool UdpSender::send(std::span<const std::uint8_t> datagram, const Destination& to) const
{
    const InUse use(*this);
    const int fd = use.fd();
    if (fd < 0 || !to.valid())
        return false;
    ssize_t n;
    do {
        n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to.address),
                     to.length);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(datagram.size());
}

int UdpSender::sendBatch(std::span<const std::span<const std::uint8_t>> datagrams, const Destination& to) const
{
    const InUse use(*this);
    const int fd = use.fd();
    // Datagrams beyond kMaxBatch are left out, as the arrays below have no room for them.
    const int count = int(std::min<std::size_t>(datagrams.size(), kMaxBatch));
    if (fd < 0 || !to.valid() || count == 0)
        return 0;
    mmsghdr messages[kMaxBatch]{};
    iovec parts[kMaxBatch]{};
    for (int i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<std::uint8_t*>(datagrams[std::size_t(i)].data());
        parts[i].iov_len = datagrams[std::size_t(i)].size();
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to.address);
        messages[i].msg_hdr.msg_namelen = to.length;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int done = 0;
    while (done < count) {
        // The kernel may accept only part of the batch, so the loop goes on from the first unsent
        // message. An error other than EINTR, such as a full buffer, ends it, and those already
        // sent still count.
        const int n = ::sendmmsg(fd, messages + done, unsigned(count - done), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    int whole = 0;
    for (int i = 0; i < done; ++i)
        whole += messages[i].msg_len == parts[i].iov_len ? 1 : 0;
    return whole;
}

} // namespace orv
