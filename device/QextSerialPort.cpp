/*
 * Drives a serial line as a QIODevice on a non-blocking descriptor. Incoming bytes reach the
 * reader straight from the driver or, in EventDriven mode, through m_buffer, which a socket
 * notifier fills before readyRead is emitted. One mutex guards the descriptor, the buffer and the
 * settings; methods ending in Locked expect the caller to hold it. A hang-up found while reading
 * or writing is recorded once per open and announced later from the event loop, while buffered
 * bytes stay readable. The descriptor stays open until close() releases it.
 */
#include "QextSerialPort.h"

#include "DeviceLog.h"
#include "QextSerialEnumerator.h"
#include "SerialTermios.h"

#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>

#include <chrono>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Smallest buffer allocation, and the read size when the driver reports an empty queue.
constexpr qint64 kBlockSize = 4096;
constexpr int kWriteDeadlineMs = 2000;  // a stalled line must not hold the lock forever
constexpr int kFlushDeadlineMs = 500;

// The static's initialiser runs once per process, even with ports constructed on several threads.
void registerSerialMetaTypes()
{
    static const bool done = [] {
        qRegisterMetaType<QextSerialPort::QueryMode>("QextSerialPort::QueryMode");
        qRegisterMetaType<int>("BaudRateType");
        qRegisterMetaType<int>("DataBitsType");
        qRegisterMetaType<int>("ParityType");
        qRegisterMetaType<int>("StopBitsType");
        qRegisterMetaType<int>("FlowType");
        return true;
    }();
    Q_UNUSED(done);
}

QString openErrorText(const QString& path, int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("%1: 设备不存在").arg(path);
    case EACCES:
    case EPERM:
        return QStringLiteral("%1: 权限不足 (需要 dialout 组权限)").arg(path);
    case EBUSY:
    case EWOULDBLOCK:
        return QStringLiteral("%1: 端口已被其他程序占用").arg(path);
    case ENOTTY:
        return QStringLiteral("%1: 不是串口设备").arg(path);
    default:
        return QStringLiteral("%1: 打开失败 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    }
}

// Never negative, since poll() would take a negative time-out as "wait for ever". Fractions are
// cut off, so the last part of a millisecond already counts as expired.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

QextSerialPort::QextSerialPort(QueryMode mode, QObject* parent)
    : QextSerialPort(QStringLiteral("ttyS0"), mode, parent)
{
}

QextSerialPort::QextSerialPort(const QString& name, QueryMode mode, QObject* parent) : QIODevice(parent)
{
    registerSerialMetaTypes();
    setQueryMode(mode);
    setPortName(name);
}

QextSerialPort::~QextSerialPort()
{
    // close() and flush() lock m_mutex again on the same thread, so it has to be a recursive
    // mutex. Closing happens here because the base destructor can no longer reach this class's
    // close().
    QMutexLocker lock(&m_mutex);
    if (m_fd >= 0)
        close();
}

QString QextSerialPort::portName() const { QMutexLocker l(&m_mutex); return m_portName; }
QextSerialPort::QueryMode QextSerialPort::queryMode() const { QMutexLocker l(&m_mutex); return m_queryMode; }
BaudRateType QextSerialPort::baudRate() const { QMutexLocker l(&m_mutex); return m_baudRate; }
DataBitsType QextSerialPort::dataBits() const { QMutexLocker l(&m_mutex); return m_dataBits; }
ParityType QextSerialPort::parity() const { QMutexLocker l(&m_mutex); return m_parity; }
StopBitsType QextSerialPort::stopBits() const { QMutexLocker l(&m_mutex); return m_stopBits; }
FlowType QextSerialPort::flowControl() const { QMutexLocker l(&m_mutex); return m_flow; }
long QextSerialPort::timeout() const { QMutexLocker l(&m_mutex); return m_timeout; }

// Tells about the current open only: close() and a new open() both reset it.
bool QextSerialPort::isHungUp() const
{
    QMutexLocker lock(&m_mutex);
    return m_hungUp;
}

// An open port returns true at once and keeps its mode. In EventDriven mode call this on the
// object's own thread, because the notifier is created as its child and needs that thread's event
// loop.
bool QextSerialPort::open(OpenMode mode)
{
    QMutexLocker lock(&m_mutex);
    if (mode == NotOpen)
        return isOpen();
    if (m_fd >= 0)
        return true;

    const QString path = QextSerialEnumerator::devicePath(m_portName);
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a carrier and lets reads and writes return
    // EAGAIN. O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock
    // taken below.
    const int fd = ::open(nativePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setErrorString(openErrorText(path, errno));
        return false;
    }
    // The error arrives as an argument, read before ::close() can overwrite errno.
    auto fail = [&](int err) {
        ::close(fd);
        setErrorString(openErrorText(path, err));
        return false;
    };
    if (!isatty(fd))
        return fail(ENOTTY);
    // A second opener would split the byte stream: take the port for us alone.
    // The lock stops another cooperating program (and root); TIOCEXCL stops
    // other opens. The lock comes first, so a refused open leaves the line's
    // exclusive flag as its holder set it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    (void)ioctl(fd, TIOCEXCL);

    m_fd = fd;
    m_dirty = 0x0FFF;
    orv::serialio::LineSettings line{m_baudRate, m_dataBits, m_parity, m_stopBits, m_flow};
    int err = 0;
    // On failure the steps are undone in reverse. The exclusive flag belongs to the terminal and
    // not to the descriptor, so it is cleared while the descriptor is still valid.
    if (!orv::serialio::applyRawLine(fd, line, &err)) {
        m_fd = -1;
        (void)ioctl(fd, TIOCNXCL);
        ::close(fd);
        setErrorString(QStringLiteral("%1: 串口参数设置失败 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }
    m_dirty = 0;
    setDtr(true);

    // FTDI adapters otherwise hold bytes for their latency timer.
    if (QextSerialEnumerator::isFtdiNode(path) && !orv::serialio::setLowLatency(fd))
        qCWarning(lcDevice, "failed to set FTDI low latency. Error code: %d", errno);

    m_hungUp = false;
    // A hang-up notice still queued from an earlier open carries the old number and is dropped.
    ++m_openGeneration;
    m_readPos = 0;
    m_fill = 0;
    QIODevice::open(mode);
    setErrorString(QString());

    if (m_queryMode == EventDriven) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier.data(), &QSocketNotifier::activated, this, &QextSerialPort::_q_onReadNotify,
                Qt::DirectConnection);
    }
    return true;
}

// Unsent output gets up to kFlushDeadlineMs to leave, with the mutex held meanwhile; whatever
// remains then is given up. After a hang-up there is no wait.
void QextSerialPort::close()
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0) {
        // The descriptor can be gone while the base class still counts as open; this brings the
        // two back in step.
        if (isOpen())
            QIODevice::close();
        return;
    }
    // Comes before the descriptor is released, so slots on aboutToClose still find a valid one.
    // flush() below does not depend on the base class being open.
    QIODevice::close();
    flush();
    releaseLocked();
    m_readPos = 0;
    m_fill = 0;
}

void QextSerialPort::releaseLocked()
{
    // The notifier stops before ::close(), since the system may hand the same descriptor number to
    // another file.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // We may be inside the notifier's own activation.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    (void)ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also drops the flock
    m_fd = -1;
    m_hungUp = false;
}

// True once the output queue is empty or cannot be queried; false when closed, hung up or still
// not drained at the deadline.
bool QextSerialPort::flush()
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_hungUp)
        return false;
    // tcdrain() can block for ever on a stalled line; wait for the output
    // queue with a bound instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushDeadlineMs);
    for (;;) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
        if (remainingMs(deadline) == 0)
            return false;
        usleep(1000);
    }
}

bool QextSerialPort::driverQueueLocked(qint64* outCount) const
{
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) != 0)
        return false;
    *outCount = queued;
    return true;
}

// Unread bytes sit in up to three places: with 10 in the driver, 5 in m_buffer and 3 in the base
// class's own buffer the result is 18.
qint64 QextSerialPort::bytesAvailable() const
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0)
        return 0;
    qint64 queued = 0;
    // After a hang-up the driver refuses queries; what we hold is still readable.
    if (!m_hungUp && !driverQueueLocked(&queued))
        return -1;
    return queued + m_fill + QIODevice::bytesAvailable();
}

// The base class holds the older bytes, so a newline in m_buffer completes a line begun there. The
// bytes held in m_buffer are contiguous, so one search covers them.
bool QextSerialPort::canReadLine() const
{
    QMutexLocker lock(&m_mutex);
    if (QIODevice::canReadLine())
        return true;
    return m_fill > 0 && std::memchr(m_buffer.data() + m_readPos, '\n', size_t(m_fill)) != nullptr;
}

// Buffered bytes are older and go out first. With 3 buffered and room for 10, those 3 are copied
// and up to 7 more are read from the driver; if it has none, the result is 3.
qint64 QextSerialPort::readData(char* data, qint64 maxSize)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0)
        return -1;
    qint64 served = qMin(m_fill, maxSize);
    if (served > 0) {
        std::memcpy(data, m_buffer.data() + m_readPos, size_t(served));
        m_readPos += served;
        m_fill -= served;
        if (m_fill == 0)
            m_readPos = 0;
    }
    // A hang-up turns into -1 only after the buffer has been emptied.
    if (served == maxSize || m_hungUp)
        return served > 0 ? served : (m_hungUp ? -1 : 0);

    // Waits only with nothing in hand, so bytes already copied are not delayed. The poll result
    // can be ignored: after a time-out the read finds nothing and gives 0. Other threads' calls on
    // this port wait for the mutex meanwhile.
    if (m_queryMode == Polling && served == 0 && m_timeout > 0) {
        pollfd pfd{m_fd, POLLIN, 0};
        (void)::poll(&pfd, 1, int(qMin<long>(m_timeout, 60000)));
    }
    const qint64 got = readHandleLocked(data + served, maxSize - served);
    if (got < 0)
        return served > 0 ? served : -1;  // bytes already taken from the buffer are not lost
    return served + got;
}

// Returns the byte count, 0 for nothing queued, or -1 after noting a hang-up. maxSize must be
// above 0, because a read of 0 bytes would look like a hang-up; both callers ensure that.
qint64 QextSerialPort::readHandleLocked(char* data, qint64 maxSize)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, data, size_t(maxSize));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;  // nothing queued is not an error
        // With VMIN 1 a read of 0 only happens on a hung-up line; EIO likewise.
        noteHangUpLocked();
        return -1;
    }
}

// Returns a place for n more bytes behind the unread ones; the caller raises m_fill by what it
// really stored. With capacity 4096, m_readPos 3000 and m_fill 500, n = 1000 moves the data to the
// front, while n = 4000 needs 4500 and doubles the buffer to 8192. The pointer holds until the
// buffer is next changed.
char* QextSerialPort::makeRoomLocked(qint64 n)
{
    const qint64 capacity = qint64(m_buffer.size());
    if (m_readPos + m_fill + n <= capacity)
        return m_buffer.data() + m_readPos + m_fill;
    if (m_fill + n > capacity) {
        qint64 grown = qMax(capacity, kBlockSize);
        while (grown < m_fill + n)
            grown *= 2;
        std::vector<char> bigger(static_cast<size_t>(grown));
        if (m_fill > 0)
            std::memcpy(bigger.data(), m_buffer.data() + m_readPos, size_t(m_fill));
        m_buffer.swap(bigger);
    } else if (m_fill > 0) {
        // Source and target can overlap, which memcpy does not allow.
        std::memmove(m_buffer.data(), m_buffer.data() + m_readPos, size_t(m_fill));
    }
    m_readPos = 0;
    return m_buffer.data() + m_fill;
}

void QextSerialPort::_q_onReadNotify()
{
    bool haveData = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_fd < 0 || m_hungUp)
            return;
        qint64 queued = 0;
        if (!driverQueueLocked(&queued)) {
            noteHangUpLocked();
            return;
        }
        // An empty queue on a readable line is the hang-up; the read tells.
        const qint64 want = queued > 0 ? queued : kBlockSize;
        char* room = makeRoomLocked(want);
        const qint64 got = readHandleLocked(room, want);
        if (got > 0) {
            m_fill += got;
            haveData = true;
        }
    }
    // Emitted after the locked block, so a slow slot does not keep other threads waiting for the
    // mutex.
    if (haveData)
        emit readyRead();
}

// Called from reads, writes and the notifier, possibly on different threads; the flag lets just
// the first call per open through.
void QextSerialPort::noteHangUpLocked()
{
    if (m_hungUp || m_fd < 0)
        return;
    m_hungUp = true;
    // The line stays readable for ever after a hang-up: the notifier must stop.
    if (m_notifier) {
        // A socket notifier may be switched only on its own thread, so a reader or writer on
        // another thread queues the call.
        if (QThread::currentThread() == m_notifier->thread())
            m_notifier->setEnabled(false);
        else
            QMetaObject::invokeMethod(m_notifier.data(), "setEnabled", Qt::QueuedConnection, Q_ARG(bool, false));
    }
    const quint64 generation = m_openGeneration;
    // Queued because the caller holds the mutex and may be in the middle of a read. By the time it
    // runs the port may be closed or open again, hence the check. The signals go out after the
    // lock is released, so a slot may close the port.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            {
                QMutexLocker lock(&m_mutex);
                if (generation != m_openGeneration || m_fd < 0)
                    return;
            }
            emit readChannelFinished();
            emit hangUp();
        },
        Qt::QueuedConnection);
}

qint64 QextSerialPort::writeData(const char* data, qint64 size)
{
    QMutexLocker lock(&m_mutex);
    return writeHandleLocked(data, size);
}

// True only when all bytes were accepted; on false a first part may already be on the line. An
// empty array writes nothing and just tells whether the port is open.
bool QextSerialPort::writeRaw(const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    if (data.isEmpty())
        return m_fd >= 0;
    return writeHandleLocked(data.constData(), data.size()) == data.size();
}

// Returns the bytes accepted by the driver, or -1 for an error before the first one. The deadline
// covers the whole call: if 60 of 100 bytes go out and the line then stalls for kWriteDeadlineMs,
// the result is 60; a stall from the start gives 0.
qint64 QextSerialPort::writeHandleLocked(const char* data, qint64 size)
{
    if (m_fd < 0 || m_hungUp)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteDeadlineMs);
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(m_fd, data + written, size_t(size - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = remainingMs(deadline);
            if (left == 0)
                break;  // the line does not drain: report what went out
            pollfd pfd{m_fd, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, left);
            // Without this exit a dead line would make poll() return at once, over and over, until
            // the deadline. If POLLOUT is set too, the next write reports the actual error.
            if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
                break;
            continue;
        }
        // A write that accepts 0 bytes sets no errno and is treated as EIO, thus as a hang-up.
        const int err = n < 0 ? errno : EIO;
        qCWarning(lcDevice, "QextSerialPort write error: %d", err);
        if (err == EIO)
            noteHangUpLocked();
        return written > 0 ? written : -1;
    }
    return written;
}

// Takes what is there now without waiting for more. A null device, an empty one and a failed query
// (-1) all give an empty array.
QByteArray readAvailable(QIODevice* device)
{
    if (!device)
        return {};
    const qint64 n = device->bytesAvailable();
    if (n < 1)
        return {};
    return device->read(n);
}
