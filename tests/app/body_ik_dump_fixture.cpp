// Writes a body-IK dump through the program's own dump file (under the data
// root the environment names) with values read_body_ik_csv.py recomputes, and
// prints its path. Usage: body_ik_dump_fixture COUNT.
#include "BodyIkDumpFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COUNT\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]);
    orv::BodyIkDumpFile dump([](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    QString path;
    QString error;
    if (!dump.start(&path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Dyadic values only, so float32 holds them exactly.
    for (int r = 0; r < n; ++r) {
        float pico[30][10], left[22][7] = {}, right[22][7] = {}, pos[64][3], rot[64][4];
        for (int j = 0; j < 30; ++j)
            for (int k = 0; k < 10; ++k)
                pico[j][k] = r * 1000.f + j * 10.f + k + 0.25f;
        const bool leftValid = r % 2 == 0;
        for (int i = 0; i < 22; ++i)
            for (int k = 0; k < 7; ++k) {
                if (leftValid)
                    left[i][k] = -(r + i * 0.5f + k * 0.125f);
                right[i][k] = r + i * 0.25f - k;
            }
        for (int j = 0; j < 64; ++j) {
            for (int k = 0; k < 3; ++k)
                pos[j][k] = r + j * 0.0625f + k;
            for (int k = 0; k < 4; ++k)
                rot[j][k] = r * 2.f + j + k * 0.5f;
        }
        dump.append(pico, leftValid, left, true, right, pos, rot);
    }
    dump.stop();
    std::printf("%s\n", qPrintable(path));
    return dump.recordCount() == 0 ? 0 : 1;   // stop() resets the count
}
