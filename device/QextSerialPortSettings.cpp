// Settings of QextSerialPort: the setters with their validation, and applying
// them to an open line. Same thread rules as QextSerialPort.cpp.
#include "QextSerialPort.h"

#include "DeviceLog.h"
#include "SerialTermios.h"

#include <QDebug>
#include <QMutexLocker>

#include <cstring>

#include <sys/ioctl.h>

namespace {

// Dirty bits inside this mask concern the line: 0x0001 baud rate, 0x0002 parity, 0x0004 stop bits,
// 0x0008 data bits, 0x0010 flow control. The timeout's 0x0100 lies outside: 0x0100 & 0x00FF is 0,
// so a new timeout alone does not touch the tty.
constexpr int kDirtyLineMask = 0x00FF;

void warnValue(const char* text, qint64 value)
{
    // The + joins text and number into one string first, so the debug stream puts no space between
    // them.
    qCWarning(lcDevice).noquote() << QString::fromLatin1(text) + QString::number(value);
}

} // namespace

void QextSerialPort::setPortName(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    // Only the stored name changes; a line that is already open stays on its descriptor.
    m_portName = name;
}

void QextSerialPort::setQueryMode(QueryMode mode)
{
    QMutexLocker lock(&m_mutex);
    m_queryMode = mode;
}

void QextSerialPort::setBaudRate(BaudRateType baud)
{
    QMutexLocker lock(&m_mutex);
    if (baud == m_baudRate)
        return;
    // Zero would mean "hang up" to the tty driver.
    if (baud <= 0) {
        warnValue("QextSerialPort: invalid baud rate: ", baud);
        return;
    }
    // These rates are warned about but not refused: applyRawLine() hands the integer on as the
    // speed.
    if (baud == 14400 || baud == 56000 || baud == 128000 || baud == 256000)
        warnValue("QextSerialPort Portability Warning: POSIX does not support baudRate: ", baud);
    m_baudRate = baud;
    // Marked before applying, because applySettingsLocked() returns at once when no bit is set.
    m_dirty |= 0x0001;
    applySettingsLocked();
}

void QextSerialPort::setDataBits(DataBitsType bits)
{
    QMutexLocker lock(&m_mutex);
    if (bits == m_dataBits)
        return;
    if (bits < 5 || bits > 8) {
        warnValue("QextSerialPort does not support Data bits: ", bits);
        return;
    }
    if (bits == 5 && m_stopBits == 2) {
        qCWarning(lcDevice, "QextSerialPort: 5 Data bits cannot be used with 2 stop bits.");
        return;
    }
    // setStopBits() accepts 1 only while m_dataBits is 5, and an equal value has returned above,
    // so leaving 5 data bits needs another stop setting first.
    if (m_stopBits == 1) {
        qCWarning(lcDevice, "QextSerialPort: %d Data bits cannot be used with 1.5 stop bits.", bits);
        return;
    }
    m_dataBits = bits;
    m_dirty |= 0x0008;
    applySettingsLocked();
}

void QextSerialPort::setParity(ParityType parity)
{
    QMutexLocker lock(&m_mutex);
    if (parity == m_parity)
        return;
    // Mark (3) and space (4) parity are still stored after the warning; applyRawLine() sets CMSPAR
    // for both.
    if (parity == 3)
        qCWarning(lcDevice, "QextSerialPort Portability Warning:  Mark parity is not supported by POSIX systems");
    else if (parity == 4 && m_dataBits == 8)
        qCWarning(lcDevice, "QextSerialPort Portability Warning: Space parity with 8 data bits is not supported by POSIX systems.");
    else if (parity > 4)
        warnValue("QextSerialPort does not support Parity: ", parity);
    m_parity = parity;
    m_dirty |= 0x0002;
    applySettingsLocked();
}

void QextSerialPort::setStopBits(StopBitsType bits)
{
    QMutexLocker lock(&m_mutex);
    if (bits == m_stopBits)
        return;
    if (bits != 0 && bits != 1 && bits != 2) {
        warnValue("QextSerialPort does not support stop bits: ", bits);
        return;
    }
    if (bits == 1) {
        qCWarning(lcDevice, "QextSerialPort Portability Warning: 1.5 stop bit operation is not supported by POSIX.");
        // Order matters: going from 8 data bits and one stop bit to 5 and 1.5, the data bits must
        // be set first.
        if (m_dataBits != 5) {
            qCWarning(lcDevice, "QextSerialPort: 1.5 stop bits can only be used with 5 data bits");
            return;
        }
    }
    if (bits == 2 && m_dataBits == 5) {
        qCWarning(lcDevice, "QextSerialPort: 2 stop bits cannot be used with 5 data bits");
        return;
    }
    m_stopBits = bits;
    m_dirty |= 0x0004;
    applySettingsLocked();
}

void QextSerialPort::setFlowControl(FlowType flow)
{
    QMutexLocker lock(&m_mutex);
    if (flow == m_flow)
        return;
    m_flow = flow;
    m_dirty |= 0x0010;
    applySettingsLocked();
}

void QextSerialPort::setTimeout(long ms)
{
    QMutexLocker lock(&m_mutex);
    if (ms == m_timeout)
        return;
    m_timeout = ms;
    m_dirty |= 0x0100;
    applySettingsLocked();
}

void QextSerialPort::setDtr(bool set)
{
    QMutexLocker lock(&m_mutex);
    // Nothing is stored, so a call without an open line has no effect.
    if (m_fd < 0)
        return;
    int bits = TIOCM_DTR;
    // Pseudo-terminals have no modem lines; the failure means nothing there.
    (void)ioctl(m_fd, set ? TIOCMBIS : TIOCMBIC, &bits);
}

void QextSerialPort::setRts(bool set)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0)
        return;
    // TIOCMBIS sets and TIOCMBIC clears just the given bits, so DTR keeps its state here.
    int bits = TIOCM_RTS;
    (void)ioctl(m_fd, set ? TIOCMBIS : TIOCMBIC, &bits);
}

// The caller must hold m_mutex. Without an open line the dirty bits stay set, so earlier changes
// are still pending when a later call finds a valid descriptor.
void QextSerialPort::applySettingsLocked()
{
    if (m_fd < 0 || m_dirty == 0)
        return;
    // The timeout only shapes polling reads; the line itself needs no change.
    if (m_dirty & kDirtyLineMask) {
        // All five fields are filled even when one bit is dirty, since applyRawLine() rewrites
        // speed, size, parity, stop bits and flow control together.
        orv::serialio::LineSettings line;
        line.baudRate = m_baudRate;
        line.dataBits = m_dataBits;
        line.parity = m_parity;
        line.stopBits = m_stopBits;
        line.flow = m_flow;
        int err = 0;
        if (!orv::serialio::applyRawLine(m_fd, line, &err)) {
            const QString text = QStringLiteral("%1: 串口参数设置失败 (%2)")
                                     .arg(m_portName, QString::fromLocal8Bit(std::strerror(err)));
            setErrorString(text);
            qCWarning(lcDevice).noquote() << text;
        }
    }
    m_dirty = 0;
}
