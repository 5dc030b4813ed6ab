// Receiver of the headset's pose datagrams on a local UDP port: validates
// each datagram, keeps the newest joint records, controller states and the
// two wrist entries (records 20 and 21). The port is not shared with other
// programs, and the first sender of a valid datagram is taken as the headset
// until its data goes stale; other senders are ignored. Drained by polling
// from the tracker pose service, a bounded amount per poll so that a flood on
// the port cannot stall the thread. GUI thread only.
#pragma once

#include "TrackerTypes.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

class QUdpSocket;

namespace orv {

class PicoUdpTrackerSource {
public:
    // Steady milliseconds; tests may inject their own.
    using Clock = std::function<qint64()>;
    static constexpr int kStaleMs = 1000;
    // Per poll: at most this many datagrams read and checked, for at most
    // this long; what is still queued then is dropped (bounded too), so the
    // next poll starts on fresh datagrams. A stream at 90 Hz brings one or two.
    static constexpr int kMaxTakenPerPoll = 32;
    static constexpr int kPollBudgetMs = 4;
    static constexpr int kMaxDroppedPerPoll = 1024;
    static constexpr int kDropLogSpacingMs = 1000;
    // The headset's usual target port.
    static constexpr quint16 kDefaultPort = 16000;

    PicoUdpTrackerSource();
    ~PicoUdpTrackerSource();
    PicoUdpTrackerSource(const PicoUdpTrackerSource&) = delete;
    PicoUdpTrackerSource& operator=(const PicoUdpTrackerSource&) = delete;

    void setClock(Clock clock) { m_clock = std::move(clock); }

    bool start(quint16 port, QString* error = nullptr);
    void stop();
    // Reads the pending datagrams within the per-poll bounds, drops the rest;
    // returns a copy of the two entries.
    QList<TrackerDeviceState> poll();
    // One datagram from sender; false when rejected (size, sync, CRC, sender).
    bool parseDatagram(const QByteArray& bytes, const QHostAddress& sender = {}, quint16 senderPort = 0);
    // Lines for the run log gathered since the last call (sender changes,
    // dropped datagrams at most once a second).
    QStringList takeLogLines();

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }
    QString lastError() const { return m_lastError; }
    bool hasData() const { return m_hasData; }
    qint64 lastPacketMs() const { return m_lastPacketMs; }   // steady clock, 0 = none
    qint64 packetCount() const { return m_packetCount; }
    qint64 droppedCount() const { return m_droppedCount; }   // since the last start
    const float (*joints() const)[10] { return m_joints; }
    const PicoControllerState* controllers() const { return m_controllers; }
    QList<TrackerDeviceState> entries() const { return m_entries; }
    // Listening with data no older than maxAgeMs.
    bool isFresh(int maxAgeMs) const;
    qint64 nowMs() const { return m_clock(); }

private:
    void ensureEntries();
    static TrackerDeviceState makeEntry(int record);
    bool acceptSender(const QHostAddress& sender, quint16 senderPort);
    int dropPending();
    void logDropped(bool now);

    Clock m_clock;
    std::unique_ptr<QUdpSocket> m_socket;
    bool m_listening = false;
    quint16 m_port = kDefaultPort;
    QString m_lastError;
    QList<TrackerDeviceState> m_entries;
    float m_joints[30][10] = {};
    PicoControllerState m_controllers[2];
    bool m_hasData = false;
    qint64 m_lastPacketMs = 0;
    qint64 m_packetCount = 0;

    bool m_haveSender = false;
    QHostAddress m_sender;
    quint16 m_senderPort = 0;
    bool m_otherSenderLogged = false;
    QStringList m_logLines;

    qint64 m_droppedCount = 0;
    qint64 m_droppedUnlogged = 0;
    qint64 m_dropLoggedMs = 0;   // steady clock
    bool m_dropLogged = false;
};

} // namespace orv
