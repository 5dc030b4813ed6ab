// Line settings of a POSIX tty through termios2, so any integer baud rate works
// (BOTHER). Kept apart because <asm/termbits.h> clashes with <termios.h>.
// Plain functions on a file descriptor; safe on any thread that owns the fd.
#pragma once

namespace orv::serialio {

struct LineSettings {
    int baudRate = 9600;  // bits per second
    int dataBits = 8;     // 5..8
    int parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;     // 0 one, 1 one and a half, 2 two
    int flow = 0;         // 0 off, 1 RTS/CTS, 2 XON/XOFF
};

// Raw mode (no echo, no line editing, no CR/LF mapping), receiver on, modem
// lines ignored, reads that return what is queued. False with errno kept in
// *outErrno when the driver refuses.
bool applyRawLine(int fd, const LineSettings& settings, int* outErrno = nullptr);

// Output speed as the driver reports it.
bool readLineBaud(int fd, int* outBaud);

// FTDI adapters hold bytes up to 16 ms unless asked for low latency.
bool setLowLatency(int fd);

} // namespace orv::serialio
