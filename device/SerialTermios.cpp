#include "SerialTermios.h"

// termios2 lives in the kernel headers; <termios.h> must not be included here.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace orv::serialio {

namespace {

tcflag_t sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

} // namespace

bool applyRawLine(int fd, const LineSettings& s, int* outErrno)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        if (outErrno)
            *outErrno = errno;
        return false;
    }

    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                             | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);

    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    tio.c_cflag |= CREAD | CLOCAL | sizeFlag(s.dataBits) | BOTHER;
    // Input speed follows the output speed when CIBAUD is zero.
    tio.c_ispeed = speed_t(s.baudRate);
    tio.c_ospeed = speed_t(s.baudRate);

    switch (s.parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.parity >= 1 && s.parity <= 4)
        tio.c_iflag |= INPCK;

    // With five data bits the second stop bit is one and a half bit long.
    if (s.stopBits == 1 || s.stopBits == 2)
        tio.c_cflag |= CSTOPB;

    if (s.flow == 1)
        tio.c_cflag |= CRTSCTS;
    else if (s.flow == 2)
        tio.c_iflag |= IXON | IXOFF;

    // VMIN 1 keeps O_NONBLOCK meaningful: an empty queue gives EAGAIN and a
    // read of 0 bytes means the line hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    if (ioctl(fd, TCSETS2, &tio) != 0) {
        if (outErrno)
            *outErrno = errno;
        return false;
    }
    return true;
}

bool readLineBaud(int fd, int* outBaud)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    if (outBaud)
        *outBaud = int(tio.c_ospeed);
    return true;
}

bool setLowLatency(int fd)
{
    struct serial_struct ser {};
    if (ioctl(fd, TIOCGSERIAL, &ser) != 0)
        return false;
    ser.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &ser) == 0;
}

} // namespace orv::serialio
