// A serial port as a QIODevice over a POSIX tty: raw 8N1 (or as set), any
// integer baud, exclusive use, event-driven reading through a socket notifier.
// Lives on the thread of its hand worker; writeRaw() may be called from any
// thread, every other operation belongs to the owning thread.
//
// Port names: a name without '/' opens /dev/NAME ("ttyUSB0"); a name with '/'
// opens as given ("/tmp/orv-left" for a simulated glove). Windows "COM3"
// names have no meaning here.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <vector>

class QSocketNotifier;

using BaudRateType = int;  // bits per second
using DataBitsType = int;  // 5..8
using ParityType = int;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
using StopBitsType = int;  // 0 one, 1 one and a half, 2 two
using FlowType = int;      // 0 off, 1 hardware (RTS/CTS), 2 XON/XOFF

class QextSerialPort : public QIODevice {
    Q_OBJECT
    Q_PROPERTY(QString portName READ portName WRITE setPortName)
    Q_PROPERTY(QueryMode queryMode READ queryMode WRITE setQueryMode)

public:
    enum QueryMode { Polling = 0, EventDriven = 1 };
    Q_ENUM(QueryMode)

    explicit QextSerialPort(QueryMode mode = EventDriven, QObject* parent = nullptr);
    explicit QextSerialPort(const QString& name, QueryMode mode = EventDriven, QObject* parent = nullptr);
    ~QextSerialPort() override;

    QString portName() const;
    QueryMode queryMode() const;
    BaudRateType baudRate() const;
    DataBitsType dataBits() const;
    ParityType parity() const;
    StopBitsType stopBits() const;
    FlowType flowControl() const;
    long timeout() const;

    bool isSequential() const override { return true; }
    // False with errorString() telling why: missing device, no permission,
    // port used by another program, not a tty, settings refused.
    bool open(OpenMode mode) override;
    void close() override;
    // 0 when closed; -1 when the driver queue cannot be queried; else queued
    // bytes + our read buffer + QIODevice's buffer.
    qint64 bytesAvailable() const override;
    bool canReadLine() const override;
    // Waits (bounded) until the driver has sent what was written.
    bool flush();

    // Thread-safe raw write (the time-sync pulse comes from the other hand's
    // thread): serialised with this port's reads and writes under its lock,
    // bypasses QIODevice's own state. True when every byte was accepted.
    bool writeRaw(const QByteArray& data);

    // True once the line hung up during the current open.
    bool isHungUp() const;

public slots:
    void setPortName(const QString& name);
    void setQueryMode(QueryMode mode);
    void setBaudRate(BaudRateType baud);
    void setDataBits(DataBitsType bits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType bits);
    void setFlowControl(FlowType flow);
    void setTimeout(long ms);
    void setDtr(bool set = true);
    void setRts(bool set = true);

signals:
    // Never emitted on this platform: ttys report no modem-line events.
    void dsrChanged(bool status);
    // The line hung up (USB unplug, simulator gone). Emitted once per open,
    // queued, right after readChannelFinished(); input has ended and the
    // notifier is off. Connect to one of the two, not both.
    void hangUp();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private slots:
    void _q_onReadNotify();

private:
    void applySettingsLocked();
    void releaseLocked();
    qint64 readHandleLocked(char* data, qint64 maxSize);
    qint64 writeHandleLocked(const char* data, qint64 size);
    bool driverQueueLocked(qint64* outCount) const;
    char* makeRoomLocked(qint64 n);
    void noteHangUpLocked();

    mutable QRecursiveMutex m_mutex;
    QString m_portName;
    BaudRateType m_baudRate = 9600;
    DataBitsType m_dataBits = 8;
    ParityType m_parity = 0;
    StopBitsType m_stopBits = 0;
    FlowType m_flow = 0;
    long m_timeout = 10;

    // Read buffer: unread bytes are m_buffer[m_readPos, m_readPos + m_fill).
    std::vector<char> m_buffer;
    qint64 m_readPos = 0;
    qint64 m_fill = 0;

    int m_dirty = 0x0FFF;  // bit 0 baud, 1 parity, 2 stop bits, 3 data bits, 4 flow, 8 timeout
    QueryMode m_queryMode = EventDriven;
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
    bool m_hungUp = false;
    quint64 m_openGeneration = 0;  // drops queued hang-up reports of an earlier open
};

// What is available now, or an empty array (also when the queue cannot be
// queried). Used instead of readAll(), which would wait for the end of input.
QByteArray readAvailable(QIODevice* device);
