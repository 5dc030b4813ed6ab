#!/usr/bin/env python3
"""Asks a glove (or a simulated one) on a serial port for its version and prints it.

Pauses the stream, sends the framed version query and decodes the reply; used by
scripts/run.sh when the program itself is not built."""
import os
import struct
import sys
import termios
import time
import tty


def crc32_link(data: bytes, crc: int = 1) -> int:
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def frame(command: int, payload: bytes) -> bytes:
    head = struct.pack("<BBHH", 0xAA, 0x55, command, len(payload)) + payload
    return head + struct.pack("<I", crc32_link(head))


def read_frame(fd: int, command: int, timeout: float) -> bytes:
    buf = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            chunk = b""
        if not chunk:
            time.sleep(0.005)
            continue
        buf += chunk
        while True:
            i = buf.find(b"\xaa\x55")
            if i < 0:
                buf = buf[-1:]
                break
            buf = buf[i:]
            if len(buf) < 6:
                break
            cmd, n = struct.unpack_from("<HH", buf, 2)
            if n >= 0xFFF8:
                buf = buf[2:]
                continue
            if len(buf) < n + 10:
                break
            f, buf = buf[: n + 10], buf[n + 10 :]
            if struct.unpack_from("<I", f, n + 6)[0] == crc32_link(f[: n + 6]) and cmd == command:
                return f
    return b""


def main() -> int:
    port = sys.argv[1]
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    os.write(fd, b"AT+STREAM_MODE=10001\r\n")
    time.sleep(0.4)
    try:
        while os.read(fd, 65536):
            pass
    except BlockingIOError:
        pass
    os.write(fd, frame(1, bytes(24)))
    reply = read_frame(fd, 0x00FF, 3.0)
    os.close(fd)
    if len(reply) < 262:
        print(f"{port}: no version reply", file=sys.stderr)
        return 1
    p = reply[6:-4]
    sw, hw = struct.unpack_from("<II", p, 0)
    serial = "".join(f"{w:08X}" for w in struct.unpack_from("<III", p, 84))
    hand = "左手" if p[232] == 0 else "右手"
    print(f"{port}: {hand}  SN {serial}  主板软件 {sw}  硬件 {hw}  回复 {len(p)} 字节")
    return 0


if __name__ == "__main__":
    sys.exit(main())
