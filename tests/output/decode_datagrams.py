#!/usr/bin/env python3
"""Independent decoder of the program's UDP datagrams.

Runs the generator (argv[1]) into a temporary folder, reads every datagram back
with struct and numpy, and recomputes each field from the fixture's formulas
(udp_datagram_fixture.h). Exits non-zero with a list of mismatches.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def close(a, b, tol=1e-4):
    return np.allclose(np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64), atol=tol, rtol=0)


def link_crc(data, init=1):
    """The link CRC: reflected 0xEDB88320, register seeded with init, no final XOR."""
    crc = init
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc & 0xFFFFFFFF


def quat_matrix(q):
    w, x, y, z = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
    ])


S = math.sqrt(0.5)
FRAME_INDEX = 0x01020304
TIMESTAMP = 0x1122334455667788
# "inertial" axis maps, per hand (0 left, 1 right)
AXIS_MAP = {
    0: np.array([[-1, 0, 0], [0, 0, 1], [0, 1, 0]], dtype=np.float64),
    1: np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=np.float64),
}


def fixture_joint(j):
    pos = np.array([0.1 + 0.01 * j, 0.2 + 0.002 * j, 0.3 - 0.003 * j])
    if j == 5:
        q = (S, S, 0, 0)
    elif j == 9:
        q = (0.5, 0.5, 0.5, 0.5)
    else:
        q = (1, 0, 0, 0)
    return pos, quat_matrix(q)


FOREARM_POS = np.array([0.05, -0.02, 0.01])
FOREARM_ROT = quat_matrix((S, 0, S, 0))


def check_header(name, data, magic, version, hand, count, flags):
    m, ver, h, cnt, fl, seq, ts, order = struct.unpack_from("<4sBBBBIQ4s", data, 0)
    check(m == magic, f"{name}: magic {m!r}")
    check(ver == version, f"{name}: version {ver}")
    check(h == (1 if hand == 0 else 2), f"{name}: hand byte {h}")
    check(cnt == count, f"{name}: count {cnt}")
    check(fl == flags, f"{name}: flags {fl:#x}")
    check(seq == FRAME_INDEX, f"{name}: sequence {seq:#x}")
    check(ts == TIMESTAMP, f"{name}: timestamp {ts:#x}")
    check(order == b"yzxw", f"{name}: order tag {order!r}")


def expected_sensor(i):
    pos_mm = [10 * i + 1, 10 * i + 2, 10 * i + 3]
    if i % 2 == 0:
        quat = [1, 0, 0, 0]
    elif i < 5:
        quat = [0, 0, 0, 1]
    else:
        quat = [1, 0, 0, 0]  # zero quaternion goes out as identity
    valid = 1 if i < 5 else 0
    imu = i % 2 == 0
    acc = [9.81 * (i + 1), 0, -9.81] if imu else [0, 0, 0]
    gyro = [0, math.pi / 2, math.pi] if imu else [0, 0, 0]
    return pos_mm, quat, valid, acc, gyro


def check_trailer(name, data, off):
    acc = struct.unpack_from("<3f", data, off)
    gyro = struct.unpack_from("<3f", data, off + 12)
    check(close(acc, [0, 0, 9.81]), f"{name}: source acc {acc}")
    check(close(gyro, [math.pi / 4, 0, 0]), f"{name}: source gyro {gyro}")


def check_vkrt(name, data, hand, v3):
    size = 384 if v3 else 240
    check(len(data) == size, f"{name}: size {len(data)}")
    if len(data) != size:
        return
    check_header(name, data, b"TRKV", 3 if v3 else 2, hand, 0, 0)
    stride = 56 if v3 else 32
    for i in range(6):
        off = 24 + stride * i
        pos_mm, quat, valid, acc, gyro = expected_sensor(i)
        check(close(struct.unpack_from("<3f", data, off), pos_mm, 1e-3), f"{name}: sensor {i} position")
        check(close(struct.unpack_from("<4f", data, off + 12), quat, 1e-6), f"{name}: sensor {i} quaternion")
        if v3:
            check(close(struct.unpack_from("<3f", data, off + 28), acc), f"{name}: sensor {i} acc")
            check(close(struct.unpack_from("<3f", data, off + 40), gyro), f"{name}: sensor {i} gyro")
            tail = data[off + 52: off + 56]
        else:
            tail = data[off + 28: off + 32]
        check(tail == bytes([valid, 0, 0, 0]), f"{name}: sensor {i} valid/pad {tail.hex()}")
    check_trailer(name, data, 24 + 6 * stride)


def check_vlor(name, data, hand, forearm, paced):
    count = 22 if forearm else 21
    size = 24 + 28 * count
    check(len(data) == size, f"{name}: size {len(data)}")
    if len(data) != size:
        return
    flags = (4 if paced else 0) | (3 if forearm else 1)
    check_header(name, data, b"LROV", 4, hand, count, flags)
    m = AXIS_MAP[hand]
    wrist_pos, _ = fixture_joint(0)
    f_pos = m @ FOREARM_POS
    f_rot = m @ FOREARM_ROT @ m.T
    entries = []
    for j in range(21):
        pos, rot = fixture_joint(j)
        p = m @ (pos - wrist_pos)
        r = m @ rot @ m.T
        if forearm:
            p = f_rot.T @ (p - f_pos)
            r = f_rot.T @ r
        entries.append((p, r))
    if forearm:
        entries.insert(0, (np.zeros(3), np.eye(3)))
    for e, (p, r) in enumerate(entries):
        off = 24 + 28 * e
        got_p = struct.unpack_from("<3f", data, off)
        got_q = struct.unpack_from("<4f", data, off + 12)
        check(close(got_p, p, 1e-5), f"{name}: entry {e} position {got_p} != {p}")
        check(abs(np.linalg.norm(got_q) - 1) < 1e-5, f"{name}: entry {e} quaternion not unit")
        check(close(quat_matrix(got_q), r, 1e-5), f"{name}: entry {e} rotation")


def check_body(name, data):
    check(len(data) == 1860, f"{name}: size {len(data)}")
    if len(data) != 1860:
        return
    check(data[0:2] == b"\xaa\x55", f"{name}: sync bytes")
    cmd, length, ts = struct.unpack_from("<HHQ", data, 2)
    check(cmd == 7 and length == 1850, f"{name}: command {cmd} length {length}")
    check(ts == 1700000000123 * 1000000, f"{name}: timestamp {ts}")
    for j in range(64):
        pos = struct.unpack_from("<3f", data, 14 + 28 * j)
        rot = struct.unpack_from("<4f", data, 26 + 28 * j)
        check(close(pos, [j, -j, 0.5 * j], 1e-6), f"{name}: joint {j} position")
        check(close(rot, [1, 0.001 * j, 0, 0], 1e-7), f"{name}: joint {j} rotation")
    b0, a0, a1, b1, a2, a3 = struct.unpack_from("<BffBff", data, 1806)
    check(b0 == 0x3E and b1 == 0x02, f"{name}: buttons {b0:#x} {b1:#x}")
    check(close([a0, a1, a2, a3], [0.25, -0.5, 0.75, -1.0], 0), f"{name}: analog values")
    check(data[1824:1856] == bytes(32), f"{name}: reserved bytes not zero")
    (crc,) = struct.unpack_from("<I", data, 1856)
    body = data[:1856]
    # Our bitwise CRC is zlib's CRC-32 with another seed and no final XOR:
    # zlib.crc32(d, v) == link_crc(d, ~v) ^ 0xFFFFFFFF.
    check(zlib.crc32(body) == link_crc(body, 0xFFFFFFFF) ^ 0xFFFFFFFF, "bitwise CRC disagrees with zlib")
    expected = zlib.crc32(body, 0xFFFFFFFE) ^ 0xFFFFFFFF
    check(expected == link_crc(body, 1), "closed-form CRC disagrees with bitwise CRC")
    check(crc == expected, f"{name}: CRC {crc:#010x} != {expected:#010x}")


def main():
    if len(sys.argv) != 2:
        print("usage: decode_datagrams.py GENERATOR", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.argv[1], tmp], check=True)

        def read(n):
            with open(os.path.join(tmp, n), "rb") as f:
                return f.read()

        check_vkrt("mode0_left_direct", read("mode0_left_direct.bin"), 0, False)
        check_vkrt("mode4_right_direct", read("mode4_right_direct.bin"), 1, True)
        check_vlor("mode1_left_paced", read("mode1_left_paced.bin"), 0, False, True)
        check_vlor("mode1_right_direct", read("mode1_right_direct.bin"), 1, False, False)
        check_vlor("mode3_left_direct", read("mode3_left_direct.bin"), 0, True, False)
        check_vlor("mode3_right_paced", read("mode3_right_paced.bin"), 1, True, True)
        check_body("mode2_body", read("mode2_body.bin"))
    for f in FAILURES:
        print("FAIL:", f)
    print(f"{len(FAILURES)} mismatches")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
