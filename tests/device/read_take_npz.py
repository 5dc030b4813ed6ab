#!/usr/bin/env python3
"""Has numpy read take archives written by take_npz_fixture and checks every
member: names, dtypes, shapes, values and the side and gesture texts."""
import os
import subprocess
import sys
import tempfile
import zipfile

try:
    import numpy as np
except ImportError:
    sys.exit("numpy missing: install python3-numpy (Debian) for this interpreter: " + sys.executable)

NAMES = ["schema_version", "hand", "obs_frame", "gesture", "vkrt_json", "seq", "monotonic_ns",
         "phase_id", "coil_pos_mm", "coil_quat_xyzw", "coil_valid", "imu_raw", "imu_acc_g",
         "imu_gyro_dps", "imu_valid", "tx_ahrs_quat_xyzw", "tx_ahrs_valid"]


def expected(n):
    i = np.arange(n)
    f = np.arange(5)
    k3 = np.arange(3)
    k4 = np.arange(4)
    k7 = np.arange(7)
    I3, F3, K3 = np.meshgrid(i, f, k3, indexing="ij")
    I4, F4, K4 = np.meshgrid(i, f, k4, indexing="ij")
    I7, F7, K7 = np.meshgrid(i, f, k7, indexing="ij")
    return {
        "schema_version": (np.dtype("<i8"), (), np.int64(2)),
        "hand": (np.dtype("S32"), (), b"right"),
        "obs_frame": (np.dtype("S32"), (), b"runtime_rfu_mm_xyzw"),
        "gesture": (np.dtype("S32"), (), b"pinch_index_thumb_hold_012345678"),
        "vkrt_json": (np.dtype("S256"), (), b"vkrt_default.json"),
        "seq": (np.dtype("<i8"), (n,), 7 * i - 3),
        "monotonic_ns": (np.dtype("<i8"), (n,), 1_700_000_000_000_000_000 + 8_333_333 * i),
        "phase_id": (np.dtype("<i4"), (n,), 100 + i % 4),
        "coil_pos_mm": (np.dtype("<f8"), (n, 5, 3), I3 * 100 + F3 * 10 + K3 + 0.25),
        "coil_quat_xyzw": (np.dtype("<f8"), (n, 5, 4), 0.1 * K4 + 0.01 * F4 + I4),
        "coil_valid": (np.dtype("u1"), (n, 5), np.ones((n, 5))),
        "imu_raw": (np.dtype("<i2"), (n, 5, 7), -32768 + 1000 * F7 + 10 * K7 + I7),
        "imu_acc_g": (np.dtype("<f8"), (n, 5, 3), -(I3 + F3 * 0.125 + K3)),
        "imu_gyro_dps": (np.dtype("<f8"), (n, 5, 3), 1000.5 * F3 - K3 + I3),
        "imu_valid": (np.dtype("u1"), (n, 5), np.ones((n, 5))),
        "tx_ahrs_quat_xyzw": (np.dtype("<f8"), (n, 4), np.arange(4)[None, :] - 1.5 + i[:, None]),
        "tx_ahrs_valid": (np.dtype("u1"), (n,), np.ones(n)),
    }


def check(fixture, n, folder):
    path = os.path.join(folder, f"take_{n}.npz")
    subprocess.run([fixture, path, str(n)], check=True)
    # The zip module verifies every member's CRC-32 while reading.
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            sys.exit(f"bad CRC in {path}")
        if [m.filename for m in z.infolist()] != [name + ".npy" for name in NAMES]:
            sys.exit(f"member order differs: {z.namelist()}")
    archive = np.load(path, allow_pickle=False)
    if list(archive.files) != NAMES:
        sys.exit(f"arrays differ: {archive.files}")
    for name, (dtype, shape, value) in expected(n).items():
        a = archive[name]
        if a.dtype != dtype or a.shape != shape:
            sys.exit(f"{name}: dtype {a.dtype} shape {a.shape}, want {dtype} {shape}")
        if not np.array_equal(a, np.asarray(value, dtype=dtype)):
            sys.exit(f"{name}: values differ:\n{a}\nwant\n{value}")
    print(f"{n} item(s): 17 arrays read by numpy {np.__version__}")


def main():
    fixture = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        for n in (1, 3, 250):
            check(fixture, n, folder)


if __name__ == "__main__":
    main()
