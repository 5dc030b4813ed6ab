/*
 * Turns UDP pose datagrams into joint records, controller states and two wrist entries. poll()
 * hands each datagram it reads to parseDatagram(), which checks the bytes, then the sender, and
 * only then overwrites the stored state. start() runs stop() first, so each session begins from
 * cleared state. Log lines collect in m_logLines until takeLogLines() fetches them.
 */
#include "PicoUdpTrackerSource.h"

#include "PicoDatagram.h"
#include "QuatMath.h"
#include "SteadyClock.h"

#include <QUdpSocket>

#include <cstring>
#include <span>

namespace orv {

namespace {

constexpr int kLeftWristRecord = 20;
constexpr int kRightWristRecord = 21;

QString senderText(const QHostAddress& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

PicoUdpTrackerSource::PicoUdpTrackerSource() : m_clock([] { return steadyNowNs() / 1000000; }) {}

PicoUdpTrackerSource::~PicoUdpTrackerSource()
{
    stop();
}

TrackerDeviceState PicoUdpTrackerSource::makeEntry(int record)
{
    TrackerDeviceState e;
    e.deviceIndex = record;
    e.serial = QString::number(record);
    e.status = QStringLiteral("未跟踪");
    return e;
}

void PicoUdpTrackerSource::ensureEntries()
{
    if (m_entries.size() == 2)
        return;
    m_entries = {makeEntry(kLeftWristRecord), makeEntry(kRightWristRecord)};
}

bool PicoUdpTrackerSource::start(quint16 port, QString* error)
{
    stop();
    ensureEntries();
    // Stays local until the bind succeeds, so a failure leaves m_socket null. The earlier session
    // is already gone by then.
    auto socket = std::make_unique<QUdpSocket>();
    // Not shared: another program on the same port would steal or see our datagrams.
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        m_lastError = QStringLiteral("UDP bind 失败(%1): %2").arg(port).arg(socket->errorString());
        if (error)
            *error = m_lastError;
        m_listening = false;
        return false;
    }
    m_socket = std::move(socket);
    m_port = port;
    m_listening = true;
    m_lastError.clear();
    // Here connected means only that the port is open; poseValid waits for a parsed datagram.
    for (TrackerDeviceState& e : m_entries) {
        e.connected = true;
        e.status = QStringLiteral("等待数据");
    }
    return true;
}

void PicoUdpTrackerSource::stop()
{
    // Must come before the resets below: true skips the log spacing, so drops not yet reported
    // still get their line. It also leaves m_droppedUnlogged at zero.
    logDropped(true);
    m_droppedCount = 0;
    m_dropLogged = false;
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
    m_listening = false;
    m_hasData = false;
    m_controllers[0] = {};
    m_controllers[1] = {};
    m_lastPacketMs = 0;
    m_packetCount = 0;
    std::memset(m_joints, 0, sizeof(m_joints));
    // m_logLines is kept, so the owner can still fetch the lines after the stop.
    m_haveSender = false;
    m_otherSenderLogged = false;
    for (TrackerDeviceState& e : m_entries) {
        const int record = e.deviceIndex;
        e = makeEntry(record);
        e.status = QStringLiteral("未连接");
    }
}

QList<TrackerDeviceState> PicoUdpTrackerSource::poll()
{
    ensureEntries();
    if (!m_listening || !m_socket)
        return m_entries;
    const qint64 started = m_clock();
    int taken = 0;
    while (m_socket->hasPendingDatagrams()) {
        // Both limits are tested before the read. With 40 datagrams queued and time to spare, 32
        // are read and the other 8 dropped.
        if (taken == kMaxTakenPerPoll || m_clock() - started >= kPollBudgetMs) {
            const int dropped = dropPending();
            m_droppedCount += dropped;
            m_droppedUnlogged += dropped;
            break;
        }
        ++taken;
        // The size can be -1 on error, hence the clamp. An empty datagram is still read, which
        // takes it off the queue.
        QByteArray buffer(qMax<qint64>(0, m_socket->pendingDatagramSize()), Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 n = m_socket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
        if (n < 0)
            break;
        buffer.resize(n);
        parseDatagram(buffer, sender, senderPort);
    }
    logDropped(false);
    return m_entries;
}

int PicoUdpTrackerSource::dropPending()
{
    int dropped = 0;
    char byte;
    // A one-byte read discards the whole datagram.
    while (dropped < kMaxDroppedPerPoll && m_socket->hasPendingDatagrams() && m_socket->readDatagram(&byte, 1) >= 0)
        ++dropped;
    return dropped;
}

void PicoUdpTrackerSource::logDropped(bool now)
{
    if (m_droppedUnlogged == 0)
        return;
    const qint64 t = m_clock();
    // The first line goes out at once. Later drops add up until the spacing has passed: 8 at 200
    // ms and 5 at 700 ms after a line give one line of 13.
    if (!now && m_dropLogged && t - m_dropLoggedMs < kDropLogSpacingMs)
        return;
    m_logLines << QStringLiteral("[pico] 数据包过多，已丢弃 %1 个").arg(m_droppedUnlogged);
    m_droppedUnlogged = 0;
    m_dropLoggedMs = t;
    m_dropLogged = true;
}

bool PicoUdpTrackerSource::acceptSender(const QHostAddress& sender, quint16 senderPort)
{
    const qint64 now = m_clock();
    // Exactly 1000 ms after the last accepted datagram the sender still holds its place; at 1001
    // ms another may take over.
    const bool stale = m_lastPacketMs <= 0 || now - m_lastPacketMs > kStaleMs;
    if (m_haveSender && !stale && !(sender == m_sender && senderPort == m_senderPort)) {
        if (!m_otherSenderLogged) {
            m_logLines << QStringLiteral("[pico] 忽略其他发送方 %1（头显为 %2）")
                              .arg(senderText(sender, senderPort), senderText(m_sender, m_senderPort));
            m_otherSenderLogged = true;
        }
        return false;
    }
    // Address and port both count, so the same host on a new port is a new sender. The old sender
    // returning after a gap logs nothing.
    if (!m_haveSender || !(sender == m_sender && senderPort == m_senderPort)) {
        m_haveSender = true;
        m_sender = sender;
        m_senderPort = senderPort;
        m_otherSenderLogged = false;
        m_logLines << QStringLiteral("[pico] 头显地址: %1").arg(senderText(sender, senderPort));
    }
    return true;
}

bool PicoUdpTrackerSource::parseDatagram(const QByteArray& bytes, const QHostAddress& sender, quint16 senderPort)
{
    pico::Packet packet;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // Content is checked before the sender, so a malformed datagram cannot claim the sender's
    // place.
    if (!pico::parseDatagram(std::span(data, std::size_t(bytes.size())), packet))
        return false;
    if (!acceptSender(sender, senderPort))
        return false;
    ++m_packetCount;
    ensureEntries();
    std::memcpy(m_joints, packet.joints, sizeof(m_joints));
    m_hasData = true;
    // Must follow acceptSender(), which measures staleness from the previous value.
    m_lastPacketMs = m_clock();
    m_controllers[0] = packet.controllers[0];
    m_controllers[1] = packet.controllers[1];
    for (TrackerDeviceState& e : m_entries) {
        // deviceIndex doubles as the row number, 20 or 21. Columns 0 to 2 hold the position, so
        // 0.25 becomes 250 mm; columns 3 to 6 hold the quaternion with w last.
        const float* r = m_joints[e.deviceIndex];
        e.xMm = r[0] * 1000.0;
        e.yMm = r[1] * 1000.0;
        e.zMm = r[2] * 1000.0;
        e.qw = r[6];
        e.qx = r[3];
        e.qy = r[4];
        e.qz = r[5];
        math::quatToEulerDeg(e.qw, e.qx, e.qy, e.qz, e.rollDeg, e.pitchDeg, e.yawDeg);
        e.connected = true;
        e.poseValid = true;
        e.status = QStringLiteral("跟踪中");
    }
    m_lastError.clear();
    return true;
}

QStringList PicoUdpTrackerSource::takeLogLines()
{
    QStringList out;
    // The swap empties the member, so each line is handed out once.
    out.swap(m_logLines);
    return out;
}

bool PicoUdpTrackerSource::isFresh(int maxAgeMs) const
{
    return m_listening && m_hasData && m_lastPacketMs > 0 && m_clock() - m_lastPacketMs <= maxAgeMs;
}

} // namespace orv
