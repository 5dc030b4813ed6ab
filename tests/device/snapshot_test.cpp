// Checks the defaults of the hand frame record, one by one and in arrays, and
// that it crosses threads under both registered names, whole, through a queued
// signal of a small emitter object (real QThread, bounded wait).
#include "HandFrameSnapshot.h"
#include "TestApp.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

using namespace orv;

namespace {

void expectDefaults(const HandFrameSnapshot& s)
{
    const float identity[4] = {1.f, 0.f, 0.f, 0.f};
    const float zero[4] = {};
    EXPECT_EQ(s.hand, 1);
    EXPECT_EQ(s.frameIndex, 0);
    EXPECT_EQ(s.timestampNs, 0);
    EXPECT_EQ(s.ikStatus, 0);
    EXPECT_EQ(s.ikValid, 0);
    EXPECT_EQ(s.batteryPercent, 0.f);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.magConfidence[i], 1.f) << i;
        EXPECT_EQ(0, std::memcmp(s.sensorQuat[i], zero, sizeof zero)) << "sensor " << i;
        EXPECT_EQ(s.sensorValid[i], 0);
        EXPECT_EQ(s.imuValid[i], 0);
        EXPECT_EQ(s.magDisturbed[i], 0);
    }
    for (int j = 0; j < 21; ++j)
        EXPECT_EQ(0, std::memcmp(s.jointQuat[j], zero, sizeof zero)) << "joint " << j;
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(0, std::memcmp(s.fkTipQuat[t], zero, sizeof zero)) << "tip " << t;
        EXPECT_EQ(0, std::memcmp(s.targetTipQuat[t], zero, sizeof zero)) << "target " << t;
    }
    EXPECT_EQ(0, std::memcmp(s.ahrsQuat, identity, sizeof identity));
    EXPECT_EQ(0, std::memcmp(s.forearmQuat, identity, sizeof identity));
    EXPECT_EQ(0, std::memcmp(s.coilRootQuat, identity, sizeof identity));
    EXPECT_EQ(s.ahrsValid, 0);
    EXPECT_EQ(s.forearmValid, 0);
    EXPECT_EQ(s.coilRootValid, 0);
    EXPECT_EQ(s.tipDiagValid, 0);
}

class Emitter : public QObject {
    Q_OBJECT
signals:
    void frame(HandFrameSnapshot snap);
};

class Receiver : public QObject {
    Q_OBJECT
public:
    HandFrameSnapshot got;
    int calls = 0;
public slots:
    void onFrame(HandFrameSnapshot snap)
    {
        got = snap;
        ++calls;
    }
};

} // namespace

TEST(HandFrameSnapshot, defaultRecord_andArrayElements)
{
    expectDefaults(HandFrameSnapshot{});
    const HandFrameSnapshot many[3];
    for (const HandFrameSnapshot& s : many)
        expectDefaults(s);
}

TEST(HandFrameSnapshot, registeredNames_carryTheRecordThroughAQueuedSignal)
{
    orv::testsupport::coreApp();

    registerHandFrameSnapshotMetaType();
    registerHandFrameSnapshotMetaType();   // twice is harmless
    const int id = QMetaType::fromType<HandFrameSnapshot>().id();
    EXPECT_EQ(QMetaType::fromName("orv::HandFrameSnapshot").id(), id);
    EXPECT_EQ(QMetaType::fromName("HandFrameSnapshot").id(), id);

    QThread thread;
    Receiver receiver;
    receiver.moveToThread(&thread);
    thread.start();
    Emitter emitter;
    // By signature strings, as a queued connection made by name resolves them.
    ASSERT_TRUE(QObject::connect(&emitter, SIGNAL(frame(HandFrameSnapshot)), &receiver,
                                 SLOT(onFrame(HandFrameSnapshot)), Qt::QueuedConnection));
    HandFrameSnapshot sent;
    sent.hand = 0;
    sent.frameIndex = 4711;
    sent.jointPos[20][2] = 0.125f;
    sent.tipDiagValid = 1;
    emit emitter.frame(sent);
    // A blocking call behind the queued one returns once the frame was delivered.
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection);
    thread.quit();
    ASSERT_TRUE(thread.wait(5000));
    ASSERT_EQ(receiver.calls, 1);
    // Field by field: padding bytes need not survive a copy.
    const HandFrameSnapshot& got = receiver.got;
    EXPECT_EQ(got.hand, 0);
    EXPECT_EQ(got.frameIndex, 4711);
    EXPECT_EQ(got.jointPos[20][2], 0.125f);
    EXPECT_EQ(got.tipDiagValid, 1);
    EXPECT_EQ(got.magConfidence[5], 1.f);
    EXPECT_EQ(got.ahrsQuat[0], 1.f);
}

#include "snapshot_test.moc"
