// Drives one live two-glove session of a real AppController (orvelle-glove-sim
// processes on pseudo-terminals, isolated settings and data folders) through the
// whole output side: every UDP mode received on a loopback socket, a CSV and a
// BVH recording read back by Python consumers (pandas, BVH forward kinematics),
// and the CSV session played back into the controller's frame slots.
#include "AppController.h"
#include "BvhRecordService.h"
#include "Crc32.h"
#include "CsvRecordService.h"
#include "LatestFrameSlot.h"
#include "OutputCoordinator.h"
#include "OutputFrame.h"
#include "UdpDatagrams.h"
#include "WireBytes.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "SimGloveSet.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Hang guards only: a parameter download on a loaded machine under sanitizers.
constexpr int kSessionGuardMs = 30000;
constexpr int kGuardMs = 5000;

// Offsets in these readers count bytes from the start of the datagram and are not checked against
// its length, so the caller has to settle the length first, as udpStream does before it looks at a
// field.
std::uint32_t u32At(const QByteArray& d, int off)
{
    return wire::readU32(reinterpret_cast<const std::uint8_t*>(d.constData()) + off);
}

std::uint16_t u16At(const QByteArray& d, int off)
{
    return wire::readU16(reinterpret_cast<const std::uint8_t*>(d.constData()) + off);
}

std::uint64_t u64At(const QByteArray& d, int off)
{
    return wire::readU64(reinterpret_cast<const std::uint8_t*>(d.constData()) + off);
}

// The four bytes are read as an integer through the wire helper and then reinterpreted bit for
// bit, so floats follow the same byte order as the integer fields.
float f32At(const QByteArray& d, int off) { return std::bit_cast<float>(u32At(d, off)); }

std::uint8_t u8At(const QByteArray& d, int off) { return std::uint8_t(d.at(off)); }

// Length of the quaternion stored as four consecutive floats from off. The order of the components
// does not matter here: (1,0,0,0) and (0,0,0,1) both give 1.
double quatNormAt(const QByteArray& d, int off)
{
    double n = 0;
    for (int i = 0; i < 4; ++i)
        n += double(f32At(d, off + 4 * i)) * f32At(d, off + 4 * i);
    return std::sqrt(n);
}

// Checks one hand datagram of a hand mode; empty text when it holds.
QString checkHandDatagram(int mode, const QByteArray& d)
{
    // Modes 1 and 3 carry joint entries; the other hand modes, 0 and 4, carry six sensors. Mode 2
    // never gets here, because udpStream checks the body datagram itself and returns.
    const bool joints = mode == 1 || mode == 3;
    if (d.left(4) != (joints ? "LROV" : "TRKV"))
        return QStringLiteral("magic %1").arg(QString::fromLatin1(d.left(4).toHex()));
    const int version = joints ? 4 : (mode == 4 ? 3 : 2);
    if (u8At(d, 4) != version)
        return QStringLiteral("version %1").arg(u8At(d, 4));
    // The hand byte is 1 or 2, not the 0 or 1 used inside the program. udpStream relies on this
    // check before it uses the byte as an array index.
    if (u8At(d, 5) != 1 && u8At(d, 5) != 2)
        return QStringLiteral("hand byte %1").arg(u8At(d, 5));
    const int count = mode == 1 ? 21 : (mode == 3 ? 22 : 0);
    // Direct sending at 120 Hz: flag bit 2 (paced) clear.
    const int flags = joints ? mode : 0;
    // In the joint modes the expected flags byte equals the mode number, 1 or 3, while sensor
    // datagrams have both count and flags at zero.
    if (u8At(d, 6) != count || u8At(d, 7) != flags)
        return QStringLiteral("count %1 flags %2").arg(u8At(d, 6)).arg(u8At(d, 7));
    // The four bytes at offset 8, just before this field, are the frame number. It only means
    // something across several datagrams, so udpStream checks it.
    if (u64At(d, 12) == 0)
        return QStringLiteral("zero timestamp");
    if (d.mid(20, 4) != "yzxw")
        return QStringLiteral("axis tag");
    if (joints) {
        // Entry 0 (wrist or forearm) at the origin; every rotation unit length;
        // the fingers somewhere else.
        double far = 0;
        for (int j = 0; j < count; ++j) {
            // An entry is 28 bytes: three position floats, then four rotation floats from byte 12.
            // With the 24-byte header, 21 entries end at 24 + 21 * 28 = 612 and 22 entries at 640,
            // the sizes listed in udpStream_data.
            const int off = 24 + 28 * j;
            if (std::abs(quatNormAt(d, off + 12) - 1.0) > 1e-4)
                return QStringLiteral("entry %1 rotation norm %2").arg(j).arg(quatNormAt(d, off + 12));
            const double r = std::hypot(f32At(d, off), f32At(d, off + 4), f32At(d, off + 8));
            if (j == 0 && r > 1e-6)
                return QStringLiteral("entry 0 not at the origin");
            far = std::max(far, r);
        }
        // The farthest joint must lie between 2 cm and half a metre from entry 0. That refuses a
        // hand whose joints all sit at the origin, and also positions sent in millimetres, where
        // 180 would stand in place of 0.18.
        if (far < 0.02 || far > 0.5)
            return QStringLiteral("implausible finger reach %1 m").arg(far);
        return {};
    }
    // Both sensor layouts begin with 12 bytes of position and 16 of rotation. Mode 0 puts the
    // valid byte right after them, at 28; mode 4 has 24 more bytes in between, which moves it to
    // 52. Three zero bytes fill each entry up to 32 or 56.
    const int stride = mode == 4 ? 56 : 32;
    const int validAt = mode == 4 ? 52 : 28;
    int valid = 0;
    for (int i = 0; i < 6; ++i) {
        const int off = 24 + stride * i;
        const std::uint8_t v = u8At(d, off + validAt);
        if (v > 1 || u8At(d, off + validAt + 1) || u8At(d, off + validAt + 2) || u8At(d, off + validAt + 3))
            return QStringLiteral("sensor %1 valid/padding bytes").arg(i);
        // The rotation has to be of unit length for an invalid sensor too; only the distance check
        // below depends on the valid byte.
        if (std::abs(quatNormAt(d, off + 12) - 1.0) > 1e-4)
            return QStringLiteral("sensor %1 rotation norm").arg(i);
        if (v) {
            ++valid;
            // Millimetres: a fingertip sits centimetres to a metre from the source.
            const double r = std::hypot(f32At(d, off), f32At(d, off + 4), f32At(d, off + 8));
            // The lower bound catches a unit mix-up: a sensor 0.2 m away that was sent in metres
            // would read 0.2 and be refused, while 200 mm passes.
            if (r < 1.0 || r > 2000.0)
                return QStringLiteral("sensor %1 at %2 mm").arg(i).arg(r);
        }
    }
    // Single sensors may be invalid, but a datagram without one valid sensor is an error, since
    // the distance check would then have looked at nothing.
    return valid > 0 ? QString() : QStringLiteral("no valid sensor");
}

// A CSV file held as text. Row 0 is the first line after the header, which makes row numbers the
// same as playback indexes; column() gives -1 for an unknown name.
struct CsvTable {
    QStringList header;
    QList<QStringList> rows;
    int column(const QString& name) const { return header.indexOf(name); }
};

// Splits at plain commas with no handling of quotes. Empty lines are skipped, so the newline at
// the end of the file adds no row. A file that cannot be opened gives an empty table, which the
// caller notices by its row count.
CsvTable readCsv(const QString& path)
{
    CsvTable t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QStringList fields = QString::fromLatin1(lines[i]).split(QLatin1Char(','));
        if (i == 0)
            t.header = fields;
        else
            t.rows << fields;
    }
    return t;
}

// Largest difference between a played snapshot's wrist-relative joints and the
// recorded CSV row's, in metres.
double playedVsRecorded(const HandFrameSnapshot& played, const CsvTable& csv, int row)
{
    // The played snapshot goes through the same wrist-relative conversion that expectedFrame uses
    // for the recording checks, so both tests compare in one coordinate mode.
    const OutputFrame out = makeRootRelativeFrame(played, kCoordModeInertial);
    const QString side = played.hand == 0 ? QStringLiteral("L") : QStringLiteral("R");
    double worst = 0;
    for (int j = 0; j < 20; ++j)
        for (int a = 0; a < 3; ++a) {
            // Builds names such as L_j07_pos_x for joint 7 on the first axis. CSV joint j is
            // compared with entry j + 1 of the frame, so entry 0 takes no part and j07 belongs to
            // entry 8.
            const int col = csv.column(QStringLiteral("%1_j%2_pos_%3").arg(side).arg(j, 2, 10, QLatin1Char('0'))
                                           .arg(QLatin1Char("xyz"[a])));
            // A missing column counts as an infinite difference. Skipping it would let a renamed
            // header pass as a perfect match.
            if (col < 0)
                return INFINITY;
            worst = std::max(worst, std::abs(csv.rows[row][col].toDouble() - out.wristRel[j + 1].pos[a]));
        }
    return worst;
}

// A glove that fell silent is shown as a stand-in that carries nothing valid;
// the recorders never get it.
bool isLiveFrame(const HandFrameSnapshot& snap)
{
    return snap.ikValid || std::any_of(std::begin(snap.sensorValid), std::end(snap.sensorValid),
                                       [](std::uint8_t v) { return v != 0; });
}

// One captured frame as the Python checker gets it. The recorded file is compared with what the
// panel was shown, and frame_index together with hand tells which recorded frame is meant.
QJsonObject expectedFrame(const HandFrameSnapshot& snap)
{
    const OutputFrame out = makeRootRelativeFrame(snap, kCoordModeInertial);
    QJsonArray joints;
    for (const JointPose& j : out.wristRel)
        joints.append(QJsonArray{j.pos[0], j.pos[1], j.pos[2]});
    // Invalid sensors are written as null and not left out, so that a sensor's place in the array
    // stays its number.
    QJsonArray tips;
    for (int i = 0; i < 6; ++i)
        tips.append(snap.sensorValid[i] ? QJsonValue(QJsonArray{snap.sensorPos[i][0], snap.sensorPos[i][1],
                                                                snap.sensorPos[i][2]})
                                        : QJsonValue());
    return QJsonObject{{QStringLiteral("hand"), snap.hand},
                       {QStringLiteral("frame_index"), snap.frameIndex},
                       {QStringLiteral("joints"), joints},
                       {QStringLiteral("tips"), tips}};
}

} // namespace

// One controller session is shared by all the tests here, and Qt Test runs the slots in the order
// they are declared. That order matters: initTestCase brings both gloves live, and
// csvPlayback_drivesFrameSlotsAndReturnsToLive plays the session that csvRecording_readByPandas
// stored in m_csvSession. A test that changes the output settings sets the fields it needs itself,
// because the values left by the one before are still in force.
class E2eOutputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void liveSession_publishesStatusWithoutStateChurn();
    void udpStream_data();
    void udpStream();
    void csvRecording_readByPandas();
    void bvhRecording_readByForwardKinematics();
    void recordSwitch_refusedOrFailedStartReturnsToOff();
    void csvPlayback_drivesFrameSlotsAndReturnsToLive();
    void cleanupTestCase();

private:
    // Empties the receive socket without waiting; also used to throw away datagrams that belong to
    // an earlier step.
    QList<QByteArray> takeDatagrams();
    // Datagrams until done(list) holds or the guard passes.
    QList<QByteArray> collect(const std::function<bool(const QList<QByteArray>&)>& done, int guardMs = kGuardMs);
    void applyUdp(int mode, bool enabled = true);
    // Records through the transport switch; returns the session folder.
    QString record(int format, const QString& storage, QJsonArray* seen);
    // Gives an empty text when the checker accepts the session, otherwise what it printed or why
    // it could not be run.
    QString runChecker(const QString& kind, const QString& session, const QJsonArray& frames);

    QTemporaryDir m_tmp;
    // Members are destroyed in reverse order, so the simulated gloves, declared before m_ctl, are
    // still there while the controller goes away.
    std::unique_ptr<SimGloveSet> m_gloves;
    // What the controller writes into outlives it, whatever ends the test.
    RecordingSink m_sink;
    QUdpSocket m_rx;
    QStringList m_log;
    // While this is set, live status frames are collected in m_statusFrames. record() sets it only
    // for the middle part of a take.
    bool m_capture = false;
    QList<HandFrameSnapshot> m_statusFrames;
    std::unique_ptr<AppController> m_ctl;
    // Stays empty when the CSV take failed; the playback test then skips itself.
    QString m_csvSession;
};

void E2eOutputTest::initTestCase()
{
    registerHandFrameSnapshotMetaType();
    // The settings are redirected before the controller is constructed, so it never sees those of
    // the person running the test.
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("e2e"));
    m_gloves = std::make_unique<SimGloveSet>(std::initializer_list<const char*>{"left", "right"});
    QVERIFY2(m_gloves->started(), qPrintable(m_gloves->failedLinks()));
    // Port 0 lets the system pick a free one, which keeps parallel runs apart. applyUdp asks the
    // socket for the number it got.
    QVERIFY(m_rx.bind(QHostAddress::LocalHost, 0));

    m_ctl = std::make_unique<AppController>();
    connect(m_ctl.get(), &AppController::logMessage, this, [this](const QString& l) { m_log << l; });
    connect(m_ctl.get(), &AppController::statusFrame, this, [this](const HandFrameSnapshot& s) {
        if (m_capture && isLiveFrame(s))
            m_statusFrames << s;
    });
    m_ctl->setVizSink(&m_sink);
    QVERIFY(m_ctl->loginUser(QStringLiteral("tester")));
    m_ctl->setHandTopology(1);
    m_ctl->setLeftPort(m_gloves->paths[0]);
    m_ctl->setRightPort(m_gloves->paths[1]);
    m_ctl->startSession();
    QVERIFY(m_ctl->state().running);
    // Two slots, index 0 for the left hand and 1 for the right. A sequence number above zero means
    // that the slot has received a frame.
    LatestFrameSlot* mailbox = m_ctl->frameMailbox();
    // The status text alone would not show that both gloves deliver, so a first frame in each slot
    // is required as well. Later tests take this for granted.
    const bool live = waitUntil([&] {
        return m_ctl->state().statusText == QStringLiteral("运行中") && mailbox[0].seq() > 0 && mailbox[1].seq() > 0;
    }, kSessionGuardMs);
    if (!live)
        qInfo().noquote() << m_log.join('\n');
    QVERIFY2(live, qPrintable(QStringLiteral("%1, frames %2/%3, repaints %4")
                                  .arg(m_ctl->state().statusText)
                                  .arg(mailbox[0].seq())
                                  .arg(mailbox[1].seq())
                                  .arg(m_sink.repaints.load())));
    QCOMPARE(m_ctl->state().hand, 2);
}

void E2eOutputTest::liveSession_publishesStatusWithoutStateChurn()
{
    // Once running, the panel gets both hands' frames while the state record,
    // which nothing changes, is not sent again with every frame.
    int states = 0;
    int frames[2] = {0, 0};
    auto a = connect(m_ctl.get(), &AppController::stateChanged, this, [&](const AppState&) { ++states; });
    auto b = connect(m_ctl.get(), &AppController::statusFrame, this,
                     [&](const HandFrameSnapshot& s) { ++frames[s.hand == 0 ? 0 : 1]; });
    // The first frames change the state record themselves. That change, and anything still queued
    // behind it, has to be over before the counting starts.
    QVERIFY(waitUntil([&] { return m_ctl->state().framesSeen; }, kGuardMs));
    spinFor(20);
    states = 0;
    waitUntil([&] { return frames[0] >= 4 && frames[1] >= 4; }, kGuardMs);
    // The lambdas write into local variables, so they are disconnected before the checks below,
    // which may leave the function early.
    disconnect(a);
    disconnect(b);
    QVERIFY(frames[0] >= 4 && frames[1] >= 4);
    QCOMPARE(states, 0);
    QCOMPARE(m_ctl->state().statusText, QStringLiteral("运行中"));
}

void E2eOutputTest::cleanupTestCase()
{
    // Qt Test calls this even after initTestCase has failed, when there may be no controller yet.
    // The session is stopped and the controller destroyed before the gloves, so it does not lose
    // its ports while running.
    if (m_ctl) {
        m_ctl->stopSession();
        m_ctl->setVizSink(nullptr);
        m_ctl.reset();
    }
    m_gloves.reset();
}

QList<QByteArray> E2eOutputTest::takeDatagrams()
{
    QList<QByteArray> out;
    while (m_rx.hasPendingDatagrams()) {
        QByteArray d(int(m_rx.pendingDatagramSize()), Qt::Uninitialized);
        // The buffer is sized for the pending datagram and cut to what was really read. A failed
        // read is dropped, but a datagram of zero length is kept as an empty entry.
        const qint64 n = m_rx.readDatagram(d.data(), d.size());
        if (n >= 0)
            out << d.left(int(n));
    }
    return out;
}

QList<QByteArray> E2eOutputTest::collect(const std::function<bool(const QList<QByteArray>&)>& done, int guardMs)
{
    // Everything received so far is handed to done() on each round. When the guard passes, the
    // partial list is still returned, so callers have to test the result again.
    QList<QByteArray> all;
    waitUntil([&] {
        all += takeDatagrams();
        return done(all);
    }, guardMs);
    return all;
}

void E2eOutputTest::applyUdp(int mode, bool enabled)
{
    // Starts from the current settings, so the recording fields keep their values.
    OutputSettings s = m_ctl->outputSettings();
    s.udpEnabled = enabled;
    s.udpMode = mode;
    s.sendHz = 120;
    s.targetIp = QStringLiteral("127.0.0.1");
    s.targetPort = m_rx.localPort();
    m_ctl->applyOutputSettings(s);
    // Whatever the old mode had in flight is gone before the next look.
    spinFor(60);
    takeDatagrams();
}

void E2eOutputTest::udpStream_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("bytes");
    // The sizes follow from the layouts: 24 header bytes, six sensors of 32 and 24 more bytes make
    // 240 here, and six sensors of 56 make 384 in mode 4. The body row comes last and leaves UDP
    // switched off for the recording tests.
    QTest::newRow("0 VKRT v2") << int(UdpStreamMode::VkrtV2) << 240;
    QTest::newRow("1 VLOR wrist") << int(UdpStreamMode::VlorWrist) << 612;
    QTest::newRow("3 VLOR forearm") << int(UdpStreamMode::VlorForearm) << 640;
    QTest::newRow("4 VKRT v3") << int(UdpStreamMode::VkrtV3) << 384;
    QTest::newRow("2 MOCAP N4 body") << int(UdpStreamMode::MocapN4) << 1860;
}

void E2eOutputTest::udpStream()
{
    QFETCH(int, mode);
    QFETCH(int, bytes);
    QCOMPARE(int(udpDatagramBytes(mode)), bytes);
    applyUdp(mode);

    if (mode == int(UdpStreamMode::MocapN4)) {
        // Paced: nothing goes out before the body IK step has delivered a pose.
        QVERIFY(m_ctl->outputCoordinator().isPacing());
        // At 120 Hz a paced sender would have had about twelve turns in 100 ms, so an empty socket
        // shows that it holds back without a pose.
        spinFor(100);
        QVERIFY(takeDatagrams().isEmpty());
        float pos[64][3];
        float rot[64][4];
        for (int j = 0; j < 64; ++j) {
            // Each joint and axis gets its own value, so that a wrong index or swapped axis shows
            // up: joint 5 has x = 0.05 and joint 63 has y = 1.063.
            pos[j][0] = 0.01f * j, pos[j][1] = 1.0f + 0.001f * j, pos[j][2] = -0.02f * j;
            rot[j][0] = 1.f, rot[j][1] = rot[j][2] = rot[j][3] = 0.f;
        }
        // Only joint 7 has its one in the fourth component and not in the first. It is looked for
        // at byte 26 + 28 * 7 + 12 = 234, which would hold 0 if the components were written in
        // another order.
        rot[7][0] = 0.f, rot[7][3] = 1.f;
        const quint8 buttons[2] = {0x06, 0x20};
        const float analog[4] = {0.25f, -0.5f, 0.75f, 1.0f};
        // The product, 1.7e18, is above 2^56 and so reaches into the top byte of the 64-bit field;
        // a shortened field would not compare equal.
        const quint64 stamp = 1'700'000'000'000ull * 1'000'000ull;
        m_ctl->outputCoordinator().setBodyFrame(pos, rot, stamp, buttons, analog);
        // The pose is set once but five datagrams are awaited: the paced sender repeats the last
        // pose, which is why the loop expects the same stamp in each.
        const QList<QByteArray> got = collect([](const QList<QByteArray>& l) { return l.size() >= 5; });
        // Cleared before the checks, so that a failing one does not leave the sender repeating the
        // pose into later tests.
        m_ctl->outputCoordinator().clearBodyFrame();
        QVERIFY(got.size() >= 5);
        for (const QByteArray& d : got) {
            QCOMPARE(d.size(), bytes);
            QCOMPARE(u16At(d, 0), std::uint16_t(0x55AA));
            QCOMPARE(u16At(d, 2), std::uint16_t(7));
            // The length field leaves out the six bytes up to its own end and the four checksum
            // bytes: 1860 - 6 - 4 = 1850.
            QCOMPARE(u16At(d, 4), std::uint16_t(1850));
            QCOMPARE(u64At(d, 6), stamp);
            // Joint entries start at byte 14 and take 28 bytes each, so the 64 of them end at 14 +
            // 64 * 28 = 1806, where the first button byte stands. QCOMPARE is fuzzy for floats, so
            // rounding in 0.01f * 5 does no harm.
            QCOMPARE(f32At(d, 14 + 28 * 5), 0.05f);
            QCOMPARE(f32At(d, 14 + 28 * 63 + 4), 1.063f);
            QCOMPARE(f32At(d, 26 + 28 * 7 + 12), 1.f);
            QCOMPARE(u8At(d, 1806), quint8(0x06));
            QCOMPARE(f32At(d, 1811), -0.5f);
            // Each button byte is followed by two analog floats, nine bytes in all, which puts the
            // second button byte at 1806 + 9 = 1815 and the end of the block at 1824.
            QCOMPARE(u8At(d, 1815), quint8(0x20));
            QCOMPARE(f32At(d, 1820), 1.0f);
            QCOMPARE(d.mid(1824, 32), QByteArray(32, '\0'));
            const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
            // The checksum is the last field and covers the 1856 bytes before it.
            QCOMPARE(u32At(d, 1856), wire::frameCrc32(p, 1856));
        }
        applyUdp(int(UdpStreamMode::VlorWrist), false);
        return;
    }

    // Hand modes at 120 Hz go out directly, one datagram per live frame.
    QVERIFY(!m_ctl->outputCoordinator().isPacing());
    // The counters are read before the socket is emptied. The other way round, a datagram arriving
    // in between could be in the list and already in this first count, and the difference checked
    // at the end would fall short.
    const auto counters0 = m_ctl->outputCoordinator().counters();
    // What was sent before the first count is not looked at.
    takeDatagrams();
    auto bothHands = [](const QList<QByteArray>& l) {
        int hands = 0;
        // Hand byte 1 sets bit value 2 and hand byte 2 sets 4, so 6 means both hands and nothing
        // else. The size test keeps u8At away from a datagram too short to have that byte.
        for (const QByteArray& d : l)
            hands |= d.size() > 5 ? (1 << u8At(d, 5)) : 0;
        return l.size() >= 24 && hands == 6;
    };
    const QList<QByteArray> got = collect(bothHands);
    QVERIFY2(bothHands(got), qPrintable(QStringLiteral("%1 datagrams").arg(got.size())));
    // Indexed by the hand byte, 1 or 2, so entry 0 stays unused. An empty entry means no datagram
    // of that hand yet, and the first one is accepted with any number.
    std::optional<std::uint32_t> lastSeq[3];
    for (const QByteArray& d : got) {
        QCOMPARE(d.size(), bytes);
        const QString why = checkHandDatagram(mode, d);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Frame numbers of one glove only move forward.
        const int hand = u8At(d, 5);
        const std::uint32_t seq = u32At(d, 8);
        // Gaps are allowed, since a frame may be lost on the way, but a repeated or older number
        // fails.
        if (lastSeq[hand])
            QVERIFY2(seq > *lastSeq[hand], qPrintable(QStringLiteral("hand %1 seq %2 after %3").arg(hand)
                                                          .arg(seq).arg(*lastSeq[hand])));
        lastSeq[hand] = seq;
    }
    // A worker counts its datagram once the send returns, which may be after
    // it has arrived here.
    QVERIFY(waitUntil([&] {
        return m_ctl->outputCoordinator().counters().sentDatagrams - counters0.sentDatagrams >= quint64(got.size());
    }, kGuardMs));
    const auto counters1 = m_ctl->outputCoordinator().counters();
    QCOMPARE(counters1.failedDatagrams, counters0.failedDatagrams);
}

// Makes one take, as BVH for format 1 and as CSV otherwise, and appends to seen the frames shown
// meanwhile. Returns an empty text when the recorder does not start or its writer does not finish
// within the guard.
QString E2eOutputTest::record(int format, const QString& storage, QJsonArray* seen)
{
    OutputSettings s = m_ctl->outputSettings();
    s.storageDirectory = storage;
    s.recordFileFormat = format;
    // Recording is set to off along with the new folder and format, so that the switch below is a
    // real change from off to on.
    s.record = false;
    m_ctl->applyOutputSettings(s);
    OutputCoordinator& out = m_ctl->outputCoordinator();
    auto isRecording = [&] {
        return format == 1 ? out.bvhRecorder()->isRecording() : out.csvRecorder()->isRecording();
    };
    // Not the same as isRecording: the writer can still be busy with its files after the switch
    // has gone off, and the session must not be read before it is done.
    auto writerRunning = [&] {
        return format == 1 ? out.bvhRecorder()->isWriterRunning() : out.csvRecorder()->isWriterRunning();
    };
    m_ctl->setTransportRecording(true);
    if (!waitUntil(isRecording, kGuardMs))
        return {};
    // Frames the slots held while the recorder took every frame: skip the
    // first moments, stop looking a little before the switch goes off.
    spinFor(150);
    // Frames captured by an earlier take are dropped, or the checker would look for them in this
    // session.
    m_statusFrames.clear();
    m_capture = true;
    spinFor(600);
    // A glove the machine held back for a moment has shown no live frame yet:
    // the consumers are checked against frames of both hands.
    waitUntil([&] {
        // Both flags are worked out afresh from all captured frames on each round, so frames from
        // the 600 ms above count too. Capturing stays on until each hand has appeared or the guard
        // passes.
        bool hands[2] = {};
        for (const HandFrameSnapshot& f : m_statusFrames)
            hands[f.hand == 0 ? 0 : 1] = true;
        return hands[0] && hands[1];
    }, kGuardMs);
    m_capture = false;
    spinFor(150);
    m_ctl->setTransportRecording(false);
    if (!waitUntil([&] { return !writerRunning(); }, kGuardMs))
        return {};
    waitUntil([&] { return !m_ctl->state().recording; }, kGuardMs);
    for (const HandFrameSnapshot& f : m_statusFrames)
        seen->append(expectedFrame(f));
    return format == 1 ? out.bvhRecorder()->lastSessionDir() : out.csvRecorder()->lastSessionDir();
}

QString E2eOutputTest::runChecker(const QString& kind, const QString& session, const QJsonArray& frames)
{
    // The kind picks the check and also names the file, so the CSV and BVH expectations do not
    // overwrite each other.
    const QString expected = m_tmp.filePath(kind + QStringLiteral("_expected.json"));
    QFile f(expected);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(expected);
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames}}).toJson(QJsonDocument::Compact));
    // Closed before the checker starts, so that the buffered text is on disk when the other
    // process reads it.
    f.close();
    QProcess py;
    // Error output is merged in, so a Python traceback becomes part of the text returned on
    // failure.
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(QStringLiteral(ORV_PYTHON3), {QStringLiteral(ORV_E2E_CHECKER), kind, session, expected});
    if (!py.waitForFinished(30000)) {
        py.kill();
        // After the kill the process is waited for, because a QProcess should not be destroyed
        // while its program is still running.
        py.waitForFinished();
        return QStringLiteral("checker did not finish");
    }
    const QString output = QString::fromUtf8(py.readAll());
    qInfo().noquote() << output.trimmed();
    // The exit code has a meaning only after a normal exit, so a crash is tested for first.
    if (py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0)
        return output;
    return {};
}

void E2eOutputTest::csvRecording_readByPandas()
{
    QJsonArray seen;
    m_csvSession = record(0, m_tmp.filePath(QStringLiteral("csv")), &seen);
    QVERIFY2(!m_csvSession.isEmpty(), qPrintable(m_log.join('\n')));
    QVERIFY(m_csvSession.startsWith(m_tmp.filePath(QStringLiteral("csv"))));
    QVERIFY(m_ctl->outputCoordinator().csvRecorder()->rowCount() > 0);
    QVERIFY(m_log.contains(QStringLiteral("运输栏录制: 开")));
    // Guards against an empty comparison: with no captured frames the checker would have nothing
    // to hold the file against.
    QVERIFY(seen.size() >= 4);
    const QString why = runChecker(QStringLiteral("csv"), m_csvSession, seen);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void E2eOutputTest::bvhRecording_readByForwardKinematics()
{
    QJsonArray seen;
    const QString session = record(1, m_tmp.filePath(QStringLiteral("bvh")), &seen);
    QVERIFY2(!session.isEmpty(), qPrintable(m_log.join('\n')));
    QVERIFY(m_ctl->outputCoordinator().bvhRecorder()->frameCount() > 0);
    QVERIFY(seen.size() >= 4);
    const QString why = runChecker(QStringLiteral("bvh"), session, seen);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void E2eOutputTest::recordSwitch_refusedOrFailedStartReturnsToOff()
{
    OutputSettings s = m_ctl->outputSettings();
    s.record = false;
    s.recordFileFormat = 0;
    s.storageDirectory.clear();
    m_ctl->applyOutputSettings(s);
    QList<bool> progress;
    auto conn = connect(m_ctl.get(), &AppController::csvRecordProgress, this,
                        [&](bool recording, int) { progress << recording; });

    // No folder: refused at once; the bar hears that recording is off and the
    // next press is not swallowed.
    for (int press = 0; press < 2; ++press) {
        m_log.clear();
        progress.clear();
        m_ctl->setTransportRecording(true);
        QVERIFY(m_log.contains(QStringLiteral("录制失败：存储目录未设置")));
        QVERIFY(!m_log.contains(QStringLiteral("运输栏录制: 开")));
        // Exactly one report is expected per press, and it must say off. The second round shows
        // that a refused press leaves the switch ready to be used again.
        QCOMPARE(progress, QList<bool>{false});
        QVERIFY(!m_ctl->outputSettings().record);
        QVERIFY(!m_ctl->state().recording);
    }

    // A folder that cannot be made: the take fails on its writer thread and the
    // switch drops back to off by itself.
    QFile blocker(m_tmp.filePath(QStringLiteral("not_a_folder")));
    // A plain file takes the place of the parent folder, so creating the sub folder below it has
    // to fail.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    s.storageDirectory = m_tmp.filePath(QStringLiteral("not_a_folder/sub"));
    m_ctl->applyOutputSettings(s);
    m_log.clear();
    progress.clear();
    m_ctl->setTransportRecording(true);
    // Right after the press the switch is still on, as the folder is tried only later on the
    // writer thread. The drop back to off is therefore waited for.
    QVERIFY(m_ctl->outputSettings().record);
    QVERIFY(waitUntil([&] { return !m_ctl->outputSettings().record; }, kGuardMs));
    QVERIFY2(progress.contains(false), "the bar must hear that the failed take is off");
    QVERIFY(std::any_of(m_log.begin(), m_log.end(),
                        [](const QString& l) { return l.startsWith(QStringLiteral("CSV 录制失败: ")); }));
    QVERIFY(!m_ctl->state().recording);
    disconnect(conn);
}

void E2eOutputTest::csvPlayback_drivesFrameSlotsAndReturnsToLive()
{
    if (m_csvSession.isEmpty())
        QSKIP("no CSV session recorded");
    const CsvTable csv = readCsv(m_csvSession + QStringLiteral("/joints_position.csv"));
    const int rows = int(csv.rows.size());
    QVERIFY(rows >= 10);
    const int frameCol = csv.column(QStringLiteral("frame_index"));
    // Bit 0 of the flags says that the row holds the left hand and bit 1 the right: 3 means both,
    // 2 the right hand alone.
    const int flagsCol = csv.column(QStringLiteral("flags"));
    QVERIFY(frameCol >= 0 && flagsCol >= 0);

    applyUdp(int(UdpStreamMode::VlorWrist));
    // Live datagrams must be seen to flow first; otherwise the silence checked during playback
    // would prove nothing.
    QVERIFY(!collect([](const QList<QByteArray>& l) { return !l.isEmpty(); }).isEmpty());

    int played = 0;
    QList<HandFrameSnapshot> playedStatus;
    auto conn = connect(m_ctl.get(), &AppController::statusFrame, this,
                        [&](const HandFrameSnapshot& s) { playedStatus << s; });
    // A recording that runs (or is still opening) ends as playback starts.
    OutputSettings rec = m_ctl->outputSettings();
    rec.storageDirectory = m_tmp.filePath(QStringLiteral("before_playback"));
    rec.recordFileFormat = 0;
    rec.record = false;
    m_ctl->applyOutputSettings(rec);
    m_ctl->setTransportRecording(true);
    // The take need not have reached its writer yet; what counts is that the switch is on when
    // playback begins.
    QVERIFY(m_ctl->outputSettings().record);

    QString error;
    QVERIFY2(m_ctl->enterPlayback(m_csvSession, &error), qPrintable(error));
    QVERIFY(m_ctl->isPlaybackActive());
    QVERIFY(m_log.contains(QStringLiteral("进入回放：串口保持连接，暂停 live 画面与 UDP")));
    QVERIFY(m_log.contains(QStringLiteral("运输栏录制: 关")));
    QVERIFY(!m_ctl->outputSettings().record);
    QVERIFY(waitUntil([&] { return !m_ctl->outputCoordinator().csvRecorder()->isWriterRunning(); }, kGuardMs));
    QVERIFY(!m_ctl->state().recording);
    // Nor can one be switched on while the session is open.
    m_ctl->setTransportRecording(true);
    QVERIFY(m_log.contains(QStringLiteral("回放模式中无法录制")));
    QVERIFY(!m_ctl->outputSettings().record && !m_ctl->state().recording);
    // Datagrams sent just before playback began may still arrive. They are given a moment and
    // thrown away, so anything found at the end was sent during playback.
    spinFor(30);
    takeDatagrams();
    // A copy of the state, which does not follow the controller; it has to be fetched again after
    // each operation.
    AppState st = m_ctl->state();
    QVERIFY(st.playbackOpen && st.playbackPlaying);
    QCOMPARE(st.playbackCount, rows);
    QCOMPARE(st.playbackPath, m_csvSession);

    // Playing: the index walks forward and played frames reach slots and panel.
    // A session may open with rows of one hand alone (the other glove was
    // held back for a moment): play on until both slots got a row.
    LatestFrameSlot* mailbox = m_ctl->frameMailbox();
    QVERIFY(waitUntil([&] {
        return m_ctl->state().playbackIndex >= 4 && mailbox[0].seq() > 0 && mailbox[1].seq() > 0;
    }, kGuardMs));
    m_ctl->playbackTogglePlay();
    st = m_ctl->state();
    QVERIFY(!st.playbackPlaying);
    QVERIFY(!playedStatus.isEmpty());
    played = int(playedStatus.size());

    // Paused: neither the player nor the still-streaming gloves touch the slots.
    const std::int64_t seq0 = mailbox[0].seq(), seq1 = mailbox[1].seq();
    QVERIFY(seq0 > 0 && seq1 > 0);
    spinFor(120);
    QCOMPARE(m_ctl->state().playbackIndex, st.playbackIndex);
    QCOMPARE(mailbox[0].seq(), seq0);
    QCOMPARE(mailbox[1].seq(), seq1);
    QCOMPARE(int(playedStatus.size()), played);

    // Transport: each operation lands on its row, which the slots then hold.
    struct Step {
        const char* what;
        std::function<void()> op;
        int index;
    };
    // The steps build on each other: forward from row 2 gives 3 and backward returns to 2. Seeks
    // outside the session are clamped, so with 10 rows a seek to 1010 lands on 9 and one to -5 on
    // 0.
    const Step steps[] = {
        {"seek 2", [&] { m_ctl->playbackSeek(2); }, 2},
        {"step forward", [&] { m_ctl->playbackStepForward(); }, 3},
        {"step backward", [&] { m_ctl->playbackStepBackward(); }, 2},
        {"jump to start", [&] { m_ctl->playbackJumpToStart(); }, 0},
        {"seek past the end", [&] { m_ctl->playbackSeek(rows + 1000); }, rows - 1},
        {"seek before the start", [&] { m_ctl->playbackSeek(-5); }, 0},
        {"seek middle", [&] { m_ctl->playbackSeek(rows / 2); }, rows / 2},
    };
    for (const Step& step : steps) {
        step.op();
        st = m_ctl->state();
        QVERIFY2(st.playbackIndex == step.index && !st.playbackPlaying,
                 qPrintable(QStringLiteral("%1: index %2").arg(QLatin1String(step.what)).arg(st.playbackIndex)));
        const int flags = csv.rows[step.index][flagsCol].toInt();
        for (int hand = 0; hand < 2; ++hand) {
            // A hand missing from this row is passed over, because its slot may still hold a frame
            // from an earlier row.
            if (!(flags & (1 << hand)))
                continue;
            HandFrameSnapshot snap;
            QVERIFY(mailbox[hand].read(snap));
            QCOMPARE(snap.hand, hand);
            QCOMPARE(snap.frameIndex, csv.rows[step.index][frameCol].toInt());
            const double diff = playedVsRecorded(snap, csv, step.index);
            // The allowed difference is two micrometres per coordinate, taken over all 20 joints.
            QVERIFY2(diff < 2e-6, qPrintable(QStringLiteral("%1 hand %2: %3 m").arg(QLatin1String(step.what))
                                                 .arg(hand).arg(diff)));
        }
        QVERIFY(!playedStatus.isEmpty());
        // The panel must have followed as well: the last status frame it got has to carry the
        // frame number of the row just reached.
        QCOMPARE(playedStatus.last().frameIndex, csv.rows[step.index][frameCol].toInt());
    }

    // Played to the end it stops there.
    m_ctl->playbackSeek(rows - 3);
    // The seeks above left the player paused, so this toggle starts it, with only the last rows
    // still to go.
    m_ctl->playbackTogglePlay();
    QVERIFY(waitUntil([&] { return m_ctl->state().playbackAtEnd; }, kGuardMs));
    st = m_ctl->state();
    QVERIFY(!st.playbackPlaying);
    QCOMPARE(st.playbackIndex, rows - 1);
    disconnect(conn);

    // No live datagram left while the session was open.
    QVERIFY(takeDatagrams().isEmpty());

    m_ctl->exitPlayback();
    st = m_ctl->state();
    QVERIFY(!m_ctl->isPlaybackActive());
    QVERIFY(!st.playbackOpen && !st.playbackPlaying);
    // With no session open the index is -1, which keeps it apart from the first row, 0.
    QCOMPARE(st.playbackIndex, -1);
    QCOMPARE(st.playbackCount, 0);
    QVERIFY(st.playbackPath.isEmpty());
    QVERIFY(m_log.contains(QStringLiteral("已退出回放，恢复 live 画面与 UDP")));

    // Live again: the gloves' frames refill the slots and go out on UDP.
    QVERIFY(waitUntil([&] { return mailbox[0].seq() > 0 && mailbox[1].seq() > 0; }, kGuardMs));
    HandFrameSnapshot live;
    QVERIFY(mailbox[1].read(live));
    QVERIFY(live.timestampNs != 0 && live.ikValid);
    // 612 bytes is the size of mode 1, the mode applied before playback, so sending resumes with
    // the old settings and without applying them again.
    const QList<QByteArray> again = collect([](const QList<QByteArray>& l) { return l.size() >= 4; });
    QVERIFY(again.size() >= 4);
    for (const QByteArray& d : again)
        QCOMPARE(d.size(), 612);
    applyUdp(int(UdpStreamMode::VlorWrist), false);
}

// Runs the tests with a QCoreApplication only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(E2eOutputTest)
#include "e2e_output_test.moc"
