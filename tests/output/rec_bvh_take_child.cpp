// rec_bvh_take_child <storage folder> <frames per second>: records a BVH take
// of both hands through the BVH record service, feeding forward-kinematics
// frames at that rate, and prints "fed <n>" after each pair of frames until
// it is killed. The crash-recovery test kills it with SIGKILL mid-take.
// rec_bvh_take_child --next-start <storage folder>: what the next start of the
// program does with that folder; prints the record service's messages.
#include "BvhRecordService.h"
#include "rec_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rec_bvh_take_child <storage folder> <frames per second>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (std::strcmp(argv[1], "--next-start") == 0) {
        orv::BvhRecordService svc;
        QObject::connect(&svc, &orv::BvhRecordService::statusMessage, [](const QString& m) {
            std::printf("%s\n", qUtf8Printable(m));
        });
        svc.setOutputDir(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return 0;
    }
    const int rate = std::max(1, std::atoi(argv[2]));
    orv::BvhRecordService svc;
    svc.setOutputDir(QString::fromLocal8Bit(argv[1]));
    svc.startRecording();
    while (!svc.isRecording())
        QThread::msleep(1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0;; ++i) {
        svc.onWorkerFrame(orv::rectest::fkHand(0, i * 0.01, i, i));
        svc.onWorkerFrame(orv::rectest::fkHand(1, i * 0.01, i, i));
        std::printf("fed %d\n", i + 1);
        std::fflush(stdout);
        const qint64 due = qint64(i + 1) * 1000 / rate;
        if (clock.elapsed() < due)
            QThread::msleep(static_cast<unsigned long>(due - clock.elapsed()));
    }
}
