// Recording throughput: CSV rows and BVH frames per second written by the
// session writers into a temporary folder (conversion, formatting, file I/O).
// Prints figures; asserts nothing.
#include "BenchHandFrames.h"
#include "BvhSessionWriter.h"
#include "CsvSessionWriter.h"
#include "OutputFrame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace orv;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Counts instants, each adding one row or frame per hand: the default 20000 makes 40000 addRow
    // calls and later 40000 addFrame calls.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20000;
    QTemporaryDir tmp;

    {
        CsvSessionWriter w;
        QString error;
        // The path "." inside the temporary folder is that folder itself, so the three files can
        // be found by name below.
        w.openInFolder(tmp.filePath(QStringLiteral(".")), &error);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i) {
            w.addRow(makeCsvRow(makeRootRelativeFrame(benchHandFrame(0, i), 1)));
            w.addRow(makeCsvRow(makeRootRelativeFrame(benchHandFrame(1, i), 1)));
            if (w.anyBufferFull())
                w.flushBuffers();
        }
        // Closing belongs to the measured time, so the rate includes finishing the files. It must
        // also come before their sizes are read, or data still buffered would be missing from the
        // bytes per row.
        w.close(&error);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const qint64 bytes = QFileInfo(tmp.filePath(QStringLiteral("joints_position.csv"))).size()
            + QFileInfo(tmp.filePath(QStringLiteral("joints_orientation.csv"))).size()
            + QFileInfo(tmp.filePath(QStringLiteral("tips_trajectory.csv"))).size();
        std::printf("csv: %d two-hand rows in %.3f s = %.0f rows/s (%.1f x 120 Hz; goal >= 100000 rows/s), %.0f bytes/row\n", w.rowsWritten(),
                    s, w.rowsWritten() / s, w.rowsWritten() / s / 120.0, double(bytes) / w.rowsWritten());
    }
    {
        // A folder and a scope of its own: the CSV writer is already destroyed, and its files do
        // not mix with these.
        QTemporaryDir bvhDir;
        BvhSessionWriter w;
        QString error;
        w.openInFolder(bvhDir.path(), &error);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i) {
            w.addFrame(makeRootRelativeFrame(benchHandFrame(0, i), 1));
            w.addFrame(makeRootRelativeFrame(benchHandFrame(1, i), 1));
        }
        // Taken before finish() so that the frame rate covers recording alone; totalS - recordS is
        // then the cost of the final write.
        const double recordS = double(t.nsecsElapsed()) / 1e9;
        w.finish(&error);
        const double totalS = double(t.nsecsElapsed()) / 1e9;
        // Read after finish(), so the sizes include what the final write put on disk.
        const qint64 bytes = QFileInfo(bvhDir.filePath(QStringLiteral("left_hand.bvh"))).size()
            + QFileInfo(bvhDir.filePath(QStringLiteral("right_hand.bvh"))).size();
        // 240 is two hands at 120 Hz, so 24000 frames/s would print as 100.0 times real time.
        std::printf("bvh: %d frames in %.3f s = %.0f frames/s (%.1f x 2 hands at 120 Hz); final write %.3f s; "
                    "%.0f bytes/frame on disk, memory per hand: two frames (%zu bytes each) %s\n",
                    w.frameCount(), recordS, w.frameCount() / recordS, w.frameCount() / recordS / 240.0,
                    totalS - recordS, double(bytes) / w.frameCount(), sizeof(BvhFrame),
                    error.isEmpty() ? "" : qPrintable(error));
    }
    return 0;
}
