// Drives the whole body road of a real AppController: two orvelle-glove-sim
// gloves on pseudo-terminals, orvelle-pico-sim streaming to the headset port,
// spatial locate on; checks the solved body against the headset's wrist
// records and the gloves' skeletons, the joint table, the full-body datagrams
// on a loopback socket and the body-IK dump read back.
#include "AppController.h"
#include "BodyIkDump.h"
#include "BodyIkService.h"
#include "Crc32.h"
#include "IsolatedFolders.h"
#include "LatestFrameSlot.h"
#include "PicoSimProcess.h"
#include "RecordingSink.h"
#include "SimGloveSet.h"
#include "TrackerPoseService.h"
#include "Wait.h"
#include "WireBytes.h"
#include "QuatMath.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <bit>
#include <cmath>
#include <cstring>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Upper limits for the waits below, in milliseconds; a wait that is fulfilled earlier does not use
// them up.
constexpr int kSessionGuardMs = 30000;
constexpr int kGuardMs = 5000;
constexpr double kCm = 0.01;

std::uint32_t u32At(const QByteArray& d, qsizetype off)
{
    return wire::readU32(reinterpret_cast<const std::uint8_t*>(d.constData()) + off);
}
// Takes the same 32 bits as a float without converting the number: 0x3F800000 gives 1.0.
float f32At(const QByteArray& d, qsizetype off) { return std::bit_cast<float>(u32At(d, off)); }

double distance(const float a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Inverse rotation of v by unit q (w first).
void unrotate(const double q[4], const double v[3], double out[3])
{
    // The conjugate undoes a rotation only when q has unit length, so callers must pass a
    // normalized quaternion.
    const double c[4] = {q[0], -q[1], -q[2], -q[3]};
    math::rotateVector(c, v, out);
}

// A headset-axes point (y up) in the body axes (x forward, y left, z up).
void toBodyAxes(double v[3])
{
    // All three values are copied first because v is overwritten in place. (0.2, 1.0, 0.1) becomes
    // (0.1, 0.2, 1.0).
    const double x = v[0], y = v[1], z = v[2];
    v[0] = z;
    v[1] = x;
    v[2] = y;
}

// Collected by checkStep over many steps. The two errors only grow, and shortestTip starts so high
// that the first fingertip replaces it. checks counts hands, not steps.
struct Worst {
    double wrist = 0;
    double finger = 0;
    double shortestTip = 1e9;   // a real hand: fingertips several cm from the wrist
    int checks = 0;
};

} // namespace

// Qt Test runs the slots in the order they are declared, and they build on each other. The dump
// started in initTestCase is closed and read by the datagram test, and the last test needs the
// headset that the one before it stopped. Reordering them breaks the chain.
class BodyStepTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void jointTable_holds62RowsInOrder();
    void bodyFollowsHeadsetWristsAndGloveFingers();
    void fullBodyDatagrams_carryTheSolvedBody();
    void headsetStops_saidOnceAndStepsPause();
    void sessionStopsDuringHeadsetWait_waitEndsAndPortCloses();
    void cleanupTestCase();

private:
    // Kept out of the private slots section, where Qt Test would run it as a test of its own.
    void checkStep();

    std::unique_ptr<SimGloveSet> m_gloves;
    trackingtest::PicoSimProcess m_pico;
    std::unique_ptr<AppController> m_ctl;
    RecordingSink m_sink;
    QUdpSocket m_rx;
    QStringList m_log;
    quint16 m_picoPort = 0;
    Worst m_worst;
    QString m_failure;
    QString m_dumpPath;
};

void BodyStepTest::initTestCase()
{
    registerHandFrameSnapshotMetaType();
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("body"));
    m_gloves = std::make_unique<SimGloveSet>(std::initializer_list<const char*>{"left", "right"});
    QVERIFY2(m_gloves->started(), qPrintable(m_gloves->failedLinks()));
    // Port 0 lets the system choose a free port, which is handed to the output settings below as
    // their target.
    QVERIFY(m_rx.bind(QHostAddress::LocalHost, 0));
    {
        // The scope closes the probe before the simulator and the controller use the port; held
        // any longer, it would stand in the way of the controller's own bind.
        QUdpSocket probe;   // a free port for the headset
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        m_picoPort = probe.localPort();
    }
    QVERIFY(m_pico.start({QStringLiteral("--port"), QString::number(m_picoPort), QStringLiteral("--rate"),
                          QStringLiteral("90")}));

    m_ctl = std::make_unique<AppController>();
    // Connected before initialize() so that m_log has the messages from the start. It is printed
    // when the session does not come up, and a later test counts a message in it.
    connect(m_ctl.get(), &AppController::logMessage, this, [this](const QString& l) { m_log << l; });
    m_ctl->setVizSink(&m_sink);
    m_ctl->initialize();
    QVERIFY(m_ctl->loginUser(QStringLiteral("tester")));
    m_ctl->setHandTopology(1);
    m_ctl->setLeftPort(m_gloves->paths[0]);
    m_ctl->setRightPort(m_gloves->paths[1]);
    m_ctl->startSession();
    LatestFrameSlot* mailbox = m_ctl->frameMailbox();
    // The status text alone is not enough: both mailboxes must also hold a frame with a valid hand
    // solution, because checkStep skips the fingers of a hand without one.
    const bool live = waitUntil([&] {
        HandFrameSnapshot l, r;
        return m_ctl->state().statusText == QStringLiteral("运行中") && mailbox[0].read(l) && mailbox[1].read(r)
               && l.ikValid && r.ikValid;
    }, kSessionGuardMs);
    // Printed before QVERIFY, which returns from the function when it fails.
    if (!live)
        qInfo().noquote() << m_log.join('\n');
    QVERIFY(live);

    // Sends the output to m_rx on the loopback. With these settings the datagram test expects the
    // 1860-byte full-body frame.
    OutputSettings out;
    out.udpEnabled = true;
    out.udpMode = 2;
    out.targetIp = QStringLiteral("127.0.0.1");
    out.targetPort = m_rx.localPort();
    out.sendHz = 90;
    m_ctl->applyOutputSettings(out);

    m_ctl->setTrackerSource(TrackerSource::Pico);
    QString error;
    QVERIFY2(m_ctl->startPicoTracker(m_picoPort, &error), qPrintable(error));
    // The dump and the checkStep connection are both in place before spatial locate is switched
    // on, so they do not miss the steps that follow.
    QVERIFY(m_ctl->startBodyIkDump(&m_dumpPath, &error));
    connect(m_ctl.get(), &AppController::bodyIkJointsUpdated, this, &BodyStepTest::checkStep);
    m_ctl->setSpatialLocateEnabled(true);
    QVERIFY(m_ctl->isBodyIkMode());
}

// Right after a step: the joint table, the headset joints and the gloves'
// newest frames belong to that step (the glove frame at most one sample on).
void BodyStepTest::checkStep()
{
    float pico[30][10];
    // A step without headset joints is passed over without counting, so too many of them show up
    // as a timeout in the test that waits for checks.
    if (!m_ctl->trackerPoseService().readPicoJoints(pico))
        return;
    const QList<BodyJointRow>& rows = m_ctl->bodyIkService().jointTable();
    // The highest row used below is 42 + 4 * 4 + 3 = 61, so a shorter table must not get past this
    // point.
    if (rows.size() != 62)
        return;
    LatestFrameSlot* mailbox = m_ctl->frameMailbox();
    for (int hand = 0; hand < 2; ++hand) {
        // Rows 9 and 13 are the left and right wrist; the matching headset records are 20 and 21.
        const BodyJointRow& wrist = rows[hand == 0 ? 9 : 13];
        double record[3] = {pico[20 + hand][0], pico[20 + hand][1], pico[20 + hand][2]};
        toBodyAxes(record);
        m_worst.wrist = std::max(m_worst.wrist, distance(wrist.position, record));

        HandFrameSnapshot snap;
        // The wrist has been measured by now, so a hand without a valid glove frame loses only its
        // finger comparison and is not counted.
        if (!mailbox[hand].read(snap) || !snap.ikValid)
            continue;
        // Joint 0 is the wrist. Its quaternion is normalized because unrotate takes the conjugate
        // for the inverse.
        double q0[4] = {snap.jointQuat[0][0], snap.jointQuat[0][1], snap.jointQuat[0][2], snap.jointQuat[0][3]};
        math::quatNormalize(q0);
        const double wq[4] = {wrist.rotation[0], wrist.rotation[1], wrist.rotation[2], wrist.rotation[3]};
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 4; ++k) {
                // Joint 0 being the wrist, finger f takes joints 4f + 1 to 4f + 4; the tip of the
                // index finger (f = 1, k = 3) is joint 8.
                const int joint = 4 * f + 1 + k;
                // The glove's joint in its wrist frame, in the body-hand axes:
                // (x, y, z) -> (-x, z, y), and for the right hand half a turn about z.
                const double rel[3] = {snap.jointPos[joint][0] - snap.jointPos[0][0],
                                       snap.jointPos[joint][1] - snap.jointPos[0][1],
                                       snap.jointPos[joint][2] - snap.jointPos[0][2]};
                double local[3];
                unrotate(q0, rel, local);
                double expect[3] = {-local[0], local[2], local[1]};
                // With local (0.01, 0.09, 0.02) the left hand expects (-0.01, 0.02, 0.09) and the
                // right hand (0.01, -0.02, 0.09). toBodyAxes then turns these into (0.09, -0.01,
                // 0.02) and (0.09, 0.01, -0.02).
                if (hand == 1) {
                    expect[0] = -expect[0];
                    expect[1] = -expect[1];
                }
                toBodyAxes(expect);
                // Left fingers start at row 22 and right fingers at row 42, so the tip of the
                // right index finger is row 42 + 4 + 3 = 49.
                const BodyJointRow& row = rows[(hand == 0 ? 22 : 42) + 4 * f + k];
                const double d[3] = {row.position[0] - wrist.position[0], row.position[1] - wrist.position[1],
                                     row.position[2] - wrist.position[2]};
                // Taking the solved finger relative to the solved wrist, and undoing that wrist's
                // rotation, removes the arm's pose. What is left can be compared with the glove's
                // own hand.
                double got[3];
                unrotate(wq, d, got);
                const float gotF[3] = {float(got[0]), float(got[1]), float(got[2])};
                m_worst.finger = std::max(m_worst.finger, distance(gotF, expect));
                if (k == 3)
                    m_worst.shortestTip = std::min(m_worst.shortestTip, std::hypot(got[0], got[1], got[2]));
            }
        }
        // Counted for each hand, so one step adds two at most.
        ++m_worst.checks;
    }
}

void BodyStepTest::jointTable_holds62RowsInOrder()
{
    const QList<BodyJointRow>& rows = m_ctl->bodyIkService().jointTable();
    QCOMPARE(rows.size(), 62);
    // joint is the index in the solver's frame, while parent is a row of this table. RightShoulder
    // is row 11 with joint 36, and its parent 10 is the row of RightCollar. The chest is the root
    // and has parent -1.
    struct Row {
        const char* name;
        const char* cn;
        int joint;
        int parent;
    };
    const Row body[22] = {{"Chest", "胸", 2, -1},          {"Neck", "颈", 1, 0},
                          {"Head", "头", 0, 1},            {"Spine1", "脊柱1", 3, 0},
                          {"Spine2", "脊柱2", 4, 3},       {"Waist", "腰", 5, 4},
                          {"LeftCollar", "左锁骨", 6, 0},  {"LeftShoulder", "左肩", 7, 6},
                          {"LeftElbow", "左肘", 8, 7},     {"LeftWrist", "左腕", 9, 8},
                          {"RightCollar", "右锁骨", 35, 0}, {"RightShoulder", "右肩", 36, 10},
                          {"RightElbow", "右肘", 37, 11},  {"RightWrist", "右腕", 38, 12},
                          {"LeftHip", "左髋", 11, 5},      {"LeftKnee", "左膝", 12, 14},
                          {"LeftAnkle", "左踝", 13, 15},   {"LeftFoot", "左脚", 14, 16},
                          {"RightHip", "右髋", 40, 5},     {"RightKnee", "右膝", 41, 18},
                          {"RightAnkle", "右踝", 42, 19},  {"RightFoot", "右脚", 43, 20}};
    for (int i = 0; i < 22; ++i) {
        QCOMPARE(rows[i].name, QString::fromUtf8(body[i].name));
        QCOMPARE(rows[i].nameCn, QString::fromUtf8(body[i].cn));
        QCOMPARE(rows[i].jointIndex, body[i].joint);
        QCOMPARE(rows[i].parent, body[i].parent);
    }
    const char* fingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
    const char* parts[4] = {"Near", "Mid", "Far", "End"};
    for (int side = 0; side < 2; ++side) {
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 4; ++k) {
                // For the end of the right ring finger (side 1, f 3, k 3) this gives row 57, joint
                // 59 and parent row 56.
                const int r = 22 + 20 * side + 4 * f + k;
                QCOMPARE(rows[r].name, QStringLiteral("%1%2%3").arg(side ? "Right" : "Left", fingers[f], parts[k]));
                QCOMPARE(rows[r].jointIndex, (side ? 44 : 15) + 4 * f + k);
                // The first joint of a finger hangs on the wrist row of its side, the others on
                // the row just before them.
                QCOMPARE(rows[r].parent, k == 0 ? (side ? 13 : 9) : r - 1);
            }
        }
    }
    QCOMPARE(rows[22].nameCn, QStringLiteral("左拇指近"));
}

void BodyStepTest::bodyFollowsHeadsetWristsAndGloveFingers()
{
    // Starts the figures afresh, so steps from the setup and the earlier test do not count.
    m_worst = {};
    // Twenty hand checks are at least ten steps, since a step checks two hands at most.
    QVERIFY(waitUntil([&] { return m_worst.checks >= 20; }, kGuardMs));
    qInfo("worst wrist %.5f m, finger %.5f m, shortest fingertip %.3f m over %d hand checks", m_worst.wrist,
          m_worst.finger, m_worst.shortestTip, m_worst.checks);
    // Fingers collapsed onto the wrist on both sides would agree perfectly. Requiring the shortest
    // fingertip to be 5 to 25 cm away rules that out.
    QVERIFY(m_worst.shortestTip > 0.05 && m_worst.shortestTip < 0.25);
    QVERIFY2(m_worst.wrist < kCm, qPrintable(QStringLiteral("wrist off by %1 m").arg(m_worst.wrist)));
    QVERIFY2(m_worst.finger < kCm, qPrintable(QStringLiteral("finger off by %1 m").arg(m_worst.finger)));
    // The body reached the view too.
    QVERIFY(m_sink.take().contains(QStringLiteral("bodyFrame 1")));
}

void BodyStepTest::fullBodyDatagrams_carryTheSolvedBody()
{
    // Throws away what queued up during the earlier tests, so the datagrams compared below are
    // recent ones.
    while (m_rx.hasPendingDatagrams())
        m_rx.receiveDatagram();
    QList<QByteArray> got;
    QVERIFY(waitUntil([&] {
        while (m_rx.hasPendingDatagrams())
            got << m_rx.receiveDatagram().data();
        return got.size() >= 30;
    }, kGuardMs));
    // Stopped only after the datagrams are in, so that the steps they carry can be found in the
    // dump, and before the file is opened for reading.
    m_ctl->stopBodyIkDump();

    QFile dump(m_dumpPath);
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray bytes = dump.readAll();
    QCOMPARE(u32At(bytes, 0), bodyikdump::kMagic);
    const qsizetype records = (bytes.size() - bodyikdump::kHeaderSize) / bodyikdump::kRecordSize;
    // The division above drops a remainder, so this check is what catches a record cut short at
    // the end of the file.
    QCOMPARE((bytes.size() - bodyikdump::kHeaderSize) % bodyikdump::kRecordSize, qsizetype(0));
    QVERIFY(records >= 30);
    // Each dump record: its body's wrists at its headset wrist records, both hands valid.
    double worstWrist = 0;
    for (qsizetype r = 0; r < records; ++r) {
        const qsizetype base = bodyikdump::kHeaderSize + r * bodyikdump::kRecordSize;
        QCOMPARE(int(bytes[base + 8]), 1);
        QCOMPARE(int(bytes[base + 9]), 1);
        for (int side = 0; side < 2; ++side) {
            // The dump stores positions by solver joint, three floats or 12 bytes each. The wrists
            // are therefore joints 9 and 38, at offsets 108 and 456, and not the table rows 9 and
            // 13.
            const float wrist[3] = {f32At(bytes, base + bodyikdump::kPositionsOffset + 12 * (side ? 38 : 9)),
                                    f32At(bytes, base + bodyikdump::kPositionsOffset + 12 * (side ? 38 : 9) + 4),
                                    f32At(bytes, base + bodyikdump::kPositionsOffset + 12 * (side ? 38 : 9) + 8)};
            // A headset record is ten floats or 40 bytes, which puts the left wrist record 800
            // bytes and the right one 840 bytes into the block.
            const qsizetype rec = base + bodyikdump::kPicoOffset + 40 * (20 + side);
            double want[3] = {f32At(bytes, rec), f32At(bytes, rec + 4), f32At(bytes, rec + 8)};
            toBodyAxes(want);
            worstWrist = std::max(worstWrist, distance(wrist, want));
        }
    }
    QVERIFY2(worstWrist < kCm, qPrintable(QString::number(worstWrist)));

    // Every datagram: the full-body frame, CRC good, and a body the dump holds.
    int matched = 0;
    for (const QByteArray& d : got) {
        QCOMPARE(d.size(), 1860);
        QCOMPARE(quint8(d[0]), quint8(0xAA));
        QCOMPARE(quint8(d[1]), quint8(0x55));
        // The checksum fills the last 4 of the 1860 bytes and covers the 1856 before it.
        QCOMPARE(u32At(d, 1856), wire::frameCrc32(reinterpret_cast<const std::uint8_t*>(d.constData()), 1856, 1));
        // The simulator holds either the trigger (bit 1) or the grip (bit 2) of each controller.
        for (int at : {1806, 1815}) {
            // Exactly one of the two bits may be set: 2 and 4 pass, while 0 (nothing held) and 6
            // (both held) fail.
            const int buttons = quint8(d[at]);
            QVERIFY2(buttons == 2 || buttons == 4, qPrintable(QString::number(buttons)));
        }
        QVERIFY(std::abs(std::hypot(f32At(d, 1807), f32At(d, 1811)) - 1.0) < 1e-3);   // the stick circles
        // Searches from the newest record back and stops at the first match, so a datagram counts
        // once at most.
        for (qsizetype r = records - 1; r >= 0; --r) {
            const qsizetype pos = bodyikdump::kHeaderSize + r * bodyikdump::kRecordSize + bodyikdump::kPositionsOffset;
            bool same = true;
            // The datagram has a joint every 28 bytes from byte 14, the dump a position every 12
            // bytes. For y of joint 2 that is byte 74 against pos + 28. The raw bits are compared,
            // so a match is exact, and both loops end at the first difference.
            for (int j = 0; j < 64 && same; ++j) {
                for (int a = 0; a < 3 && same; ++a)
                    same = u32At(d, 14 + 28 * j + 4 * a) == u32At(bytes, pos + 12 * j + 4 * a);
            }
            if (same) {
                ++matched;
                break;
            }
        }
    }
    // The last few datagrams may carry steps after the dump stopped.
    QVERIFY2(matched >= got.size() - 5, qPrintable(QStringLiteral("%1 of %2").arg(matched).arg(got.size())));
    // A QVERIFY that fails earlier skips this line, which is why cleanupTestCase removes the file
    // as well.
    QFile::remove(m_dumpPath);
}

void BodyStepTest::headsetStops_saidOnceAndStepsPause()
{
    m_pico.stop();
    // Data counts as fresh for 1000 ms here, so this wait lasts up to about a second after the
    // simulator has ended.
    QVERIFY(waitUntil([&] { return !m_ctl->trackerPoseService().isPicoDataFresh(1000); }, kGuardMs));
    // Gives a repeated message time to appear before the log is required to hold exactly one.
    spinFor(300);
    QCOMPARE(m_log.filter(QStringLiteral("[pico] 无数据")).size(), 1);
    QVERIFY(m_ctl->isBodyIkMode());   // stale keeps body mode; steps pause
    // Stopping the tracker, unlike data going stale, does leave body mode. It also closes the
    // headset port, which the next test requires at its start.
    m_ctl->stopPicoTracker();
    spinFor(50);
    QVERIFY(!m_ctl->isBodyIkMode());
}

// The gloves stop while the connect wait runs (its nested loop keeps the
// window going), and the headset comes back right after: the stop must end
// the wait and close the port, not leave a receiver listening for nobody.
void BodyStepTest::sessionStopsDuringHeadsetWait_waitEndsAndPortCloses()
{
    QVERIFY(m_ctl->state().running);
    QVERIFY(!m_ctl->trackerPoseService().isPicoListening());
    bool stopped = false;
    bool simBack = false;
    // startPicoTracker below does not return while it waits, so the timer fires inside its nested
    // event loop. The captured locals are still alive then, because this function is still on the
    // stack.
    QTimer::singleShot(100, this, [&] {
        m_ctl->stopSession();
        // Read straight after the call, so stopSession must have ended the session by the time it
        // returns.
        stopped = !m_ctl->state().running;
        // The simulator comes back on the same port, so headset data could still reach a receiver
        // left open and let the wait succeed.
        simBack = m_pico.start({QStringLiteral("--port"), QString::number(m_picoPort), QStringLiteral("--rate"),
                                QStringLiteral("90")});
    });
    QString error;
    QVERIFY(!m_ctl->startPicoTracker(m_picoPort, &error));
    QVERIFY(stopped);
    QVERIFY(simBack);
    QVERIFY2(!error.isEmpty(), "a failed start says why");
    spinFor(100);   // the simulator sends meanwhile
    QVERIFY(!m_ctl->trackerPoseService().isPicoListening());
    QVERIFY(!m_ctl->trackerPoseService().hasPicoData());
    // With DontShareAddress the bind fails while another socket holds the port, so success shows
    // that the receiver has really let go of it.
    QUdpSocket again;
    QVERIFY(again.bind(QHostAddress::AnyIPv4, m_picoPort, QAbstractSocket::DontShareAddress));
}

void BodyStepTest::cleanupTestCase()
{
    m_pico.stop();
    // m_ctl is still null when initTestCase failed before creating it, as cleanup runs in that
    // case too.
    if (m_ctl) {
        m_ctl->stopSession();
        // The sink is detached before the controller is destroyed, so no view call can reach it
        // during the teardown.
        m_ctl->setVizSink(nullptr);
        m_ctl.reset();
    }
    // The gloves go after the controller, which has stopped its session by then and no longer
    // needs their pseudo-terminals.
    m_gloves.reset();
    if (!m_dumpPath.isEmpty())
        QFile::remove(m_dumpPath);
}

int main(int argc, char** argv)
{
    // Called before the application object and the controller exist, so the folders are set up
    // before either can look one up.
    IsolatedFolders::forProcess();
    // No GUI application is needed, because the view is replaced by m_sink.
    QCoreApplication app(argc, argv);
    BodyStepTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tracking_body_step_test.moc"
