// Drives a real AppController (its UDP and publisher threads run) without
// gloves: its state right after construction, and the setter rule as a table
// (changed, unchanged) checked on stateChanged, the settings file, the view
// sink and the run log. Settings live in a temporary XDG folder.
#include "AppController.h"
#include "FrameTimingStats.h"
#include "LatestFrameSlot.h"
#include "orvelle_magsensor.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Controller with a recording sink whose start-up noise is thrown away, so the counts and lists
// hold just what a test causes after construction.
struct Rig {
    std::unique_ptr<AppController> ctl;
    RecordingSink sink;
    QStringList logs;
    int states = 0;

    // The preset writes settings in the one moment that works: after the store was emptied and
    // before the controller reads it.
    explicit Rig(const QString& name, const std::function<void()>& preset = {})
    {
        IsolatedFolders::forProcess().useFreshSettings(name);
        // Calling an empty std::function throws, and both the default argument and the {} in the
        // case table produce one.
        if (preset)
            preset();
        ctl = std::make_unique<AppController>();
        QObject::connect(ctl.get(), &AppController::logMessage, [this](const QString& l) { logs.append(l); });
        QObject::connect(ctl.get(), &AppController::stateChanged, [this](const AppState&) { ++states; });
        // Attaching pushes the whole view state into the sink, so the drain has to come after it.
        // Drained earlier, those calls would make every case that expects a silent sink fail.
        ctl->setVizSink(&sink);
        sink.take();
        logs.clear();
        states = 0;
    }
    ~Rig()
    {
        // The sink is declared after the controller and so would be destroyed first; detaching and
        // then resetting keeps the controller from reaching a dead sink.
        ctl->setVizSink(nullptr);
        ctl.reset();
    }
};

// Reads through a new QSettings each time. Instances on the same file within a process share their
// data, so a value just written by the controller is visible without a sync. A missing key gives
// an invalid QVariant, whose toString() is empty.
QVariant stored(const char* key)
{
    return QSettings().value(QLatin1String(key));
}

TEST(ControllerStart, freshControllerHasDefaultStateAndOptions)
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("fresh"));
    // Built without the rig, which would attach a sink before the first look at the state.
    AppController ctl;
    const AppState s = ctl.state();
    // The topology is compared with the record's own default, so a changed default needs no edit
    // here; the literal values below do.
    const AppState d;
    EXPECT_EQ(s.handTopology, d.handTopology);
    EXPECT_EQ(s.hand, 1);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.playbackIndex, -1);
    EXPECT_TRUE(s.statusText.isEmpty());   // "壳已就绪" only after initialize
    EXPECT_EQ(s.page, "glb");
    EXPECT_EQ(s.trajectoryFilter, "very_strong");
    EXPECT_EQ(s.forearmFilter, "medium");
    EXPECT_TRUE(s.enableZupt);
    EXPECT_TRUE(s.pinchEnabled);
    const MagInterfOptions o = ctl.magInterfOptions();
    // Four of the interference checks start enabled and the three in the next line start disabled.
    EXPECT_TRUE(o.attitudeVsImu && o.staticResidual && o.persistentResidual && o.solveFailure);
    EXPECT_FALSE(o.positionJump || o.attitudeVsVqf || o.motorGlitch);
    EXPECT_FALSE(ctl.isTransportBarVisible());
    EXPECT_EQ(ctl.outputSettings().targetPort, 15001);
    EXPECT_EQ(ctl.frameMailbox()[0].seq(), 0);
    EXPECT_FALSE(ctl.isForearmMissing(0));

    // Attached only now, so the single emission counted is the one made by initialize().
    QSignalSpy states(&ctl, &AppController::stateChanged);
    EXPECT_TRUE(ctl.initialize());
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(ctl.state().statusText, "壳已就绪");
}

// The UI connects by these: 24 signals in this order with these arguments,
// and nothing else in the meta-object (the controller has no slots).
TEST(ControllerStart, metaObjectHasTheTwentyFourSignalsInOrder)
{
    // Qt normalises signatures: const and the reference sign vanish, so const AppState& reads
    // orv::AppState, while the namespace stays as it is spelled in the header.
    const char* const expected[] = {
        "stateChanged(orv::AppState)",
        "logMessage(QString)",
        "portsChanged(QStringList)",
        "transportBarVisibilityChanged(bool)",
        "settingsRequested()",
        "helpRequested()",
        "aboutRequested()",
        "statusFrame(orv::HandFrameSnapshot)",
        "csvRecordProgress(bool,int)",
        "playbackProgress(int,int,qlonglong,qlonglong)",   // moc's name of qint64
        "trackerUpdated()",
        "trackerSourceChanged(orv::TrackerSource)",
        "spatialLocateChanged(bool)",
        "bodyIkModeChanged(bool)",
        "bodyIkForearmHintChanged()",
        "bodyIkJointsUpdated()",
        "coilRootPoseChanged()",
        "magInterfOptionsChanged()",
        "serialRawDumpChanged(bool)",
        "calibProgress(QString)",
        "calibFinished(orv::HandId,bool,QString,bool)",
        "calibRecordStatus(QString)",
        "calibGuideChanged(QString,QString,QString,QString,QString,bool,bool)",
        "hardwareInfoReady(orv::HandId,bool,orv::HardwareDeviceInfo,QString)",
    };
    const QMetaObject& mo = AppController::staticMetaObject;
    // methodOffset() is the number of inherited methods, so the difference counts the class's own.
    // A signal with a default argument would add a second entry for the shorter form and break
    // this count. ASSERT also keeps the loop below within range.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), 24);
    for (int i = 0; i < 24; ++i) {
        const QMetaMethod m = mo.method(mo.methodOffset() + i);
        EXPECT_EQ(m.methodType(), QMetaMethod::Signal) << i;
        EXPECT_EQ(m.methodSignature().toStdString(), expected[i]) << i;
    }
}

// One setter call with its expected effects. The null fields differ in meaning: no key and no log
// line mean that nothing is checked there, but no sink call demands that the sink stayed silent.
struct SetterCase {
    const char* name;
    std::function<void()> preset;   // settings written before the controller starts
    // May hold checks of its own for effects the columns cannot express, such as other signals or
    // values between two calls.
    std::function<void(AppController&)> act;
    int states;                     // stateChanged emissions
    const char* key;                // key expected in the store, or nullptr
    const char* value;
    const char* sinkCall;           // substring of one sink call, or nullptr
    const char* logLine;            // exact log line, or nullptr
};

class SetterTable : public ::testing::TestWithParam<SetterCase> {};

TEST_P(SetterTable, followsTheSetterRule)
{
    const SetterCase& c = GetParam();
    // The case name doubles as the settings name, so unique names keep one case's keys out of
    // another's store.
    Rig rig(QString::fromLatin1(c.name), c.preset);
    c.act(*rig.ctl);
    EXPECT_EQ(rig.states, c.states);
    // A null key does not prove that nothing was written, just that the case makes no claim about
    // it.
    if (c.key) {
        // Compared as text so that one column serves all types: a bool reads as false, a topology
        // as 1, a clamped offset as -180.
        EXPECT_EQ(stored(c.key).toString(), QString::fromUtf8(c.value)) << c.key;
    }
    const QStringList calls = rig.sink.take();
    if (c.sinkCall) {
        // Matches a substring of a call, so a case can name the part it cares about, such as
        // hand=debug within a whole view push.
        EXPECT_TRUE(calls.filter(QString::fromUtf8(c.sinkCall)).size() >= 1)
            << c.sinkCall << " not in " << calls.join(" | ").toStdString();
    } else {
        EXPECT_TRUE(calls.isEmpty()) << calls.join(" | ").toStdString();
    }
    if (c.logLine) {
        // Unlike the sink check this needs a whole line, since contains() on a list compares
        // complete entries.
        EXPECT_TRUE(rig.logs.contains(QString::fromUtf8(c.logLine))) << rig.logs.join(" | ").toStdString();
    }
}

// Writes to whichever store the current application name selects, so it belongs in a preset, which
// runs after useFreshSettings.
void setKey(const char* key, const QVariant& v)
{
    QSettings().setValue(QLatin1String(key), v);
}

// Unchanged values are treated in three ways: most such setters stay silent, the view setters push
// to the sink again without a state signal, and the baud rate is stored and announced again. A
// value is normalised before it is compared: light FLAT becomes lit, equals the current value and
// emits nothing. Capsule thickness 45 is clamped to 30 percent and reaches the sink as 1.30, and a
// roll offset of -500 is stored as -180.
const SetterCase kSetterCases[] = {
    {"lightChanged", {}, [](AppController& c) { c.setLight("flat"); }, 1, "view/light", "flat", "light=flat",
     nullptr},
    {"lightUnchangedPushesView", {}, [](AppController& c) { c.setLight("FLAT"); }, 0, nullptr, nullptr,
     "light=lit", nullptr},
    {"forearmUnknownBecomesNone", {}, [](AppController& c) { c.setForearmFilter("bogus"); }, 1,
     "view/forearm_filter", "none", "forearm none", nullptr},
    {"forearmUnchangedStillTellsView", [] { setKey("view/forearm_filter", "none"); },
     [](AppController& c) { c.setForearmFilter("none"); }, 0, nullptr, nullptr, "forearm none", nullptr},
    {"capsuleBadFingerIgnored", {}, [](AppController& c) { c.setCapsuleThickness(7, 10); }, 0, nullptr, nullptr,
     nullptr, nullptr},
    {"capsuleClamped", {}, [](AppController& c) { c.setCapsuleThickness(2, 45); }, 1, nullptr, nullptr,
     "capsule 2 1.30", nullptr},
    {"capsuleUnchangedStillTellsView", {}, [](AppController& c) { c.setCapsuleThickness(0, 0); }, 0, nullptr,
     nullptr, "capsule 0 1.00", nullptr},
    {"bodyPageOutsideBodyModeIsGlb", [] { setKey("view/page", "raw"); },
     [](AppController& c) { c.setPage("body"); }, 1, "view/page", "glb", "page=glb", nullptr},
    {"handStyleOnRawPageSwitchesToGlb", [] { setKey("view/page", "raw"); },
     [](AppController& c) { c.setHandStyle("debug"); }, 1, "view/page", "glb", "page=glb raw=sensor hand=debug",
     "手型 → debug"},
    {"handStyleUnchangedOnGlbOnlyPushes", {}, [](AppController& c) { c.setHandStyle("nonsense"); }, 0, nullptr,
     nullptr, "hand=debug", nullptr},
    {"rawStyleSwitchesPage", {}, [](AppController& c) { c.setRawStyle("x"); }, 1, "view/raw_style", "trackball",
     "page=raw raw=trackball", "传感器页面 → trackball"},
    {"baudSameValueStillWrites", {}, [](AppController& c) { c.setBaudRate(921600); }, 1, "connection/baud_rate",
     "921600", nullptr, nullptr},
    {"portTrimmed", {}, [](AppController& c) { c.setLeftPort("  ttyUSB3 "); }, 1, "connection/left_port",
     "ttyUSB3", nullptr, nullptr},
    {"portUnchanged", [] { setKey("connection/left_port", "ttyUSB3"); },
     [](AppController& c) { c.setLeftPort("ttyUSB3 "); }, 0, nullptr, nullptr, nullptr, nullptr},
    {"topologyResetsView", {}, [](AppController& c) { c.setHandTopology(1); }, 1, "connection/hand_topology", "1",
     "resetHands", nullptr},
    {"topologyUnchanged", {}, [](AppController& c) { c.setHandTopology(0); }, 0, nullptr, nullptr, nullptr,
     nullptr},
    {"magAxesNoStateSignal", {}, [](AppController& c) { c.setShowMagSourceAxes(true); }, 0, nullptr, nullptr,
     "magAxes 1", nullptr},
    {"offsetsClamped", {}, [](AppController& c) { c.setAhrsOffsets(-500, 10, 181); }, 1, "ahrs/roll_offset_deg",
     "-180", nullptr, nullptr},
    {"offsetsUnchanged", {}, [](AppController& c) { c.setAhrsOffsets(0, 0, 0); }, 0, nullptr, nullptr, nullptr,
     nullptr},
    {"followTurnsWristFromForearmOff", {},
     [](AppController& c) {
         // Turned on first so that the follow setter has something to switch off; the two options
         // exclude each other. The expected 3 state signals cover both calls.
         c.setWristRotationFromForearm(true);
         c.setAhrsFollow(true);
         EXPECT_FALSE(c.state().wristRotationFromForearm);
     },
     3, "ahrs/follow", "true", "wristFromForearm 0", "AHRS 姿态跟随已启用，当前姿态自动归零"},
    {"trajectoryLegacyName", {}, [](AppController& c) { c.setTrajectoryFilter("oneeuro"); }, 1, nullptr, nullptr,
     "traj=medium", nullptr},
    {"zuptOffWritten", {}, [](AppController& c) { c.setEnableZupt(false); }, 1, "solver/enable_zupt", "false",
     nullptr, nullptr},
    {"zuptUnchanged", {}, [](AppController& c) { c.setEnableZupt(true); }, 0, nullptr, nullptr, nullptr, nullptr},
    {"timingBits", {},
     [](AppController& c) {
         // Each setter owns one bit of a shared flag word. Turning on the second must leave the
         // first set, which a plain store in place of an OR would lose.
         c.setShowModuleTimings(true);
         EXPECT_EQ(timingDisplayFlags.load(), kTimingPerModule);
         c.setShowTotalTiming(true);
         EXPECT_EQ(timingDisplayFlags.load(), kTimingPerModule | kTimingTotal);
         c.setShowModuleTimings(false);
         c.setShowTotalTiming(false);
         // The flags are global and outlive the controller, so the case also has to leave them
         // cleared for the tests that follow.
         EXPECT_EQ(timingDisplayFlags.load(), 0);
     },
     4, nullptr, nullptr, nullptr, nullptr},
    {"transportBarSameValueSilent", {},
     [](AppController& c) {
         // This signal has no column in the table, hence the spy. Hidden is the starting value, so
         // only the second call may emit.
         QSignalSpy spy(&c, &AppController::transportBarVisibilityChanged);
         c.setTransportBarVisible(false);
         c.setTransportBarVisible(true);
         EXPECT_EQ(spy.count(), 1);
     },
     0, nullptr, nullptr, nullptr, nullptr},
    {"magInterfAlwaysAnnounced", {},
     [](AppController& c) {
         // Handing back the very options just read still has to emit: this setter does not
         // compare.
         QSignalSpy spy(&c, &AppController::magInterfOptionsChanged);
         c.setMagInterfOptions(c.magInterfOptions());
         EXPECT_EQ(spy.count(), 1);
     },
     0, nullptr, nullptr, nullptr, nullptr},
    {"recordSyncUnchangedSilent", {},
     [](AppController& c) {
         // No recording was started, so there is no change for the sync to report.
         QSignalSpy spy(&c, &AppController::csvRecordProgress);
         c.syncRecordState();
         EXPECT_EQ(spy.count(), 0);
     },
     0, nullptr, nullptr, nullptr, nullptr},
};

// gtest accepts only letters, digits and underscores in a generated name and requires it to be
// unique, which limits what the table may use as a case name.
INSTANTIATE_TEST_SUITE_P(Setters, SetterTable, ::testing::ValuesIn(kSetterCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ViewSink, attachPushesWholeViewStateDetachPushesNothing)
{
    Rig rig(QStringLiteral("attach"));
    // Changed while the first sink is attached. The controller has to remember it and replay it to
    // a later sink as 0.70, which is 30 percent below 1.00.
    rig.ctl->setCapsuleThickness(1, -30);
    rig.ctl->setVizSink(nullptr);
    RecordingSink other;
    // A second detach in a row, with no sink attached, has to be accepted.
    rig.ctl->setVizSink(nullptr);
    EXPECT_TRUE(other.take().isEmpty());
    rig.ctl->setVizSink(&other);
    const QStringList calls = other.take();
    EXPECT_EQ(calls.filter("apply page=glb").size(), 1);
    // One call for each of the five fingers, including the four that still have their default
    // thickness.
    EXPECT_EQ(calls.filter("capsule").size(), 5);
    EXPECT_TRUE(calls.contains("capsule 1 0.70"));
    EXPECT_TRUE(calls.contains("forearm medium"));
    // The local sink is destroyed before the rig, so the controller is pointed back at the rig's
    // own sink, which is alive until the rig detaches it.
    rig.ctl->setVizSink(&rig.sink);
}

TEST(StartupSettings, storedStateReachesTheController)
{
    Rig rig(QStringLiteral("stored"), [] {
        // Stored under the older key, where 2 means two gloves; it arrives as topology 1 and is
        // written back under the new key, as checked below.
        setKey("connection/hand_mode", 2);
        setKey("ahrs/yaw_offset_deg", 400);
        setKey("view/hand_style", "metal");
        // Above 65535, the highest port number, so the controller falls back to 15001.
        setKey("output/udp_target_port", 70000);
    });
    const AppState s = rig.ctl->state();
    EXPECT_EQ(s.handTopology, 1);
    EXPECT_EQ(s.ahrsYawOffsetDeg, 180);
    EXPECT_EQ(s.handStyle, "mesh");
    EXPECT_EQ(stored("connection/hand_topology").toInt(), 1);
    EXPECT_EQ(rig.ctl->outputSettings().targetPort, 15001);   // corrected when applied
}

TEST(Sessions, startRefusalsAreLoggedAndChangeNothing)
{
    // The refusals are met one after another on the same controller: each step removes the
    // previous obstacle and runs into the next check.
    Rig rig(QStringLiteral("refuse"));
    rig.ctl->startSession();
    EXPECT_TRUE(rig.logs.contains("请先登录用户"));
    ASSERT_TRUE(rig.ctl->loginUser("tester"));
    rig.ctl->startSession();
    EXPECT_TRUE(rig.logs.contains("端口未设置"));
    rig.ctl->setHandTopology(1);
    // Equal names are enough for the refusal, and it is logged by the time startSession returns.
    rig.ctl->setLeftPort("/tmp/a");
    rig.ctl->setRightPort("/tmp/a");
    rig.ctl->startSession();
    EXPECT_TRUE(rig.logs.contains("端口1与端口2冲突"));
    EXPECT_FALSE(rig.ctl->state().running);
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
