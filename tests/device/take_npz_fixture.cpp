// Writes a take archive with values read_take_npz.py can recompute, so numpy
// checks the archive as an outside reader. Usage: take_npz_fixture PATH COUNT.
#include "TakeArchive.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH COUNT\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[2]);
    std::vector<orv::CalibCaptureItem> items(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        orv::CalibCaptureItem& it = items[static_cast<std::size_t>(i)];
        it.seq = 7 * i - 3;
        it.monotonic_ns = 1'700'000'000'000'000'000LL + 8'333'333LL * i;
        it.phase_id = 100 + i % 4;
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 3; ++k) {
                it.coil_pos_mm[f][k] = i * 100 + f * 10 + k + 0.25;
                it.imu_acc_g[f][k] = -(i + f * 0.125 + k);
                it.imu_gyro_dps[f][k] = 1000.5 * f - k + i;
            }
            for (int k = 0; k < 4; ++k)
                it.coil_quat_xyzw[f][k] = 0.1 * k + 0.01 * f + i;
            for (int k = 0; k < 7; ++k)
                it.imu_raw[f][k] = static_cast<std::int16_t>(-32768 + 1000 * f + 10 * k + i);
            it.coil_valid[f] = 1;
            it.imu_valid[f] = 1;
        }
        for (int k = 0; k < 4; ++k)
            it.tx_ahrs_quat_xyzw[k] = k - 1.5 + i;
        it.tx_ahrs_valid = 1;
    }
    QString error;
    // A 33-byte gesture: numpy must see its first 32 bytes, no terminating zero.
    if (!orv::writeTakeNpz(QString::fromLocal8Bit(argv[1]), QStringLiteral("right"),
                           QStringLiteral("pinch_index_thumb_hold_0123456789"), items, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}
