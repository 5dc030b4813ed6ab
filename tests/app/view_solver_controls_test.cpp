// Drives ViewSolverControls on its own, with a recording view sink, an idle
// frame publisher and no hand workers: the cases the controller cannot reach
// without a body-tracking rig (body mode, a running session, the AHRS and wrist
// switches that turn each other off), as a table checked on the state
// emissions, the settings file, the sink, the run log and the hooks. Settings
// live in a temporary XDG folder.
#include "ViewSolverControls.h"

#include "FrameHub.h"
#include "FrameTimingStats.h"
#include "SessionManager.h"
#include "VizFramePublisher.h"

#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <functional>
#include <memory>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

struct Rig {
    AppState state;
    FrameHub hub;
    VizFramePublisher publisher;
    SessionManager sessions;
    RecordingSink sink;
    QStringList logs;
    int states = 0;
    int identificationsCleared = 0;
    int optionsChanged = 0;
    bool bodyMode = false;
    std::unique_ptr<ViewSolverControls> controls;

    explicit Rig(const QString& name)
    {
        IsolatedFolders::forProcess().useFreshSettings(name);
        hub.setSink(&sink);
        controls = std::make_unique<ViewSolverControls>(
            ViewSolverControls::Services{state, hub, publisher, sessions},
            ViewSolverControls::Hooks{[this] { ++states; }, [this](const QString& line) { logs.append(line); },
                                      [this] { return bodyMode; }, [this] { ++identificationsCleared; },
                                      [this] { ++optionsChanged; }});
    }
    ~Rig() { hub.setSink(nullptr); }
};

struct ControlCase {
    const char* name;
    std::function<void(Rig&)> preset;   // state before the call
    std::function<void(ViewSolverControls&)> act;
    int states;             // emitState calls
    const char* key;        // settings key to look at, or nullptr
    const char* value;      // its stored text, or nullptr for "not written"
    const char* sinkCall;   // substring of one sink call, or nullptr for no sink call at all
    const char* logLine;    // exact log line, or nullptr for an empty log
    int identificationsCleared;
    int optionsChanged;
    int timingFlags;        // expected timingDisplayFlags, or -1
};

class ControlTable : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTable, keepsStateStoreAndViewInStep)
{
    const ControlCase& c = GetParam();
    timingDisplayFlags.store(0);
    Rig rig(QString::fromLatin1(c.name));
    if (c.preset)
        c.preset(rig);
    c.act(*rig.controls);

    EXPECT_EQ(rig.states, c.states);
    if (c.key) {
        const QSettings settings;
        if (c.value) {
            EXPECT_EQ(settings.value(QLatin1String(c.key)).toString(), QString::fromUtf8(c.value)) << c.key;
        } else {
            EXPECT_FALSE(settings.contains(QLatin1String(c.key))) << c.key;
        }
    }
    const QStringList calls = rig.sink.take();
    if (c.sinkCall) {
        EXPECT_FALSE(calls.filter(QString::fromUtf8(c.sinkCall)).isEmpty())
            << c.sinkCall << " not in " << calls.join(" | ").toStdString();
    } else {
        EXPECT_TRUE(calls.isEmpty()) << calls.join(" | ").toStdString();
    }
    if (c.logLine) {
        EXPECT_EQ(rig.logs, QStringList{QString::fromUtf8(c.logLine)});
    } else {
        EXPECT_TRUE(rig.logs.isEmpty()) << rig.logs.join(" | ").toStdString();
    }
    EXPECT_EQ(rig.identificationsCleared, c.identificationsCleared);
    EXPECT_EQ(rig.optionsChanged, c.optionsChanged);
    if (c.timingFlags >= 0) {
        EXPECT_EQ(timingDisplayFlags.load(), c.timingFlags);
    }
}

void bodyMode(Rig& r) { r.bodyMode = true; }

const ControlCase kCases[] = {
    {"rawStyleRefusedInBodyMode", bodyMode, [](ViewSolverControls& c) { c.setRawStyle("trackball"); }, 0,
     "view/raw_style", nullptr, nullptr, "全身点线模式中，仅点线手可用", 0, 0, -1},
    {"bodyPageInBodyModeNotStored", bodyMode, [](ViewSolverControls& c) { c.setPage("body"); }, 1, "view/page",
     nullptr, "page=body", nullptr, 0, 0, -1},
    {"bodyHandStyleInBodyModeShowsBodyPage", bodyMode, [](ViewSolverControls& c) { c.setBodyHandStyle("mesh"); },
     1, nullptr, nullptr, "page=body raw=sensor hand=mesh", nullptr, 0, 0, -1},
    {"bodyHandStyleOutsideBodyModeKeepsPage", {}, [](ViewSolverControls& c) { c.setBodyHandStyle("mesh"); }, 1,
     nullptr, nullptr, "page=glb raw=sensor hand=debug", nullptr, 0, 0, -1},
    {"topologyWhileRunningIgnored", [](Rig& r) { r.state.running = true; },
     [](ViewSolverControls& c) { c.setHandTopology(1); }, 0, "connection/hand_topology", nullptr, nullptr, nullptr,
     0, 0, -1},
    {"topologyForgetsWhichPortIsWhichHand", {}, [](ViewSolverControls& c) { c.setHandTopology(1); }, 1,
     "connection/hand_topology", "1", "resetHands", nullptr, 1, 0, -1},
    {"portWhileRunningIgnored", [](Rig& r) { r.state.running = true; },
     [](ViewSolverControls& c) { c.setRightPort("ttyUSB1"); }, 0, "connection/right_port", nullptr, nullptr,
     nullptr, 0, 0, -1},
    {"followOnTurnsWristFromForearmOff", [](Rig& r) { r.state.wristRotationFromForearm = true; },
     [](ViewSolverControls& c) { c.setAhrsFollow(true); }, 2, "ahrs/follow", "true", "wristFromForearm 0",
     "AHRS 姿态跟随已启用，当前姿态自动归零", 0, 0, -1},
    {"wristFromForearmOnTurnsFollowOff", [](Rig& r) { r.state.ahrsFollow = true; },
     [](ViewSolverControls& c) { c.setWristRotationFromForearm(true); }, 2, "ahrs/follow", "false",
     "wristFromForearm 1", "AHRS 姿态跟随已关闭", 0, 0, -1},
    {"offsetsClampedAndStored", {}, [](ViewSolverControls& c) { c.setAhrsOffsets(-500, 10, 400); }, 1,
     "ahrs/roll_offset_deg", "-180", nullptr, nullptr, 0, 0, -1},
    {"interferenceOptionsOnlyTellTheirHook", {},
     [](ViewSolverControls& c) { c.setMagInterfOptions(c.magInterfOptions()); }, 0, nullptr, nullptr, nullptr,
     nullptr, 0, 1, -1},
    {"moduleTimingsSetBitOne", {}, [](ViewSolverControls& c) { c.setShowModuleTimings(true); }, 1, nullptr,
     nullptr, nullptr, nullptr, 0, 0, 2},
    {"bothTimingsSetBothBits", [](Rig& r) { r.state.showTotalTiming = true; },
     [](ViewSolverControls& c) { c.setShowModuleTimings(true); }, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 3},
    {"zeroWithoutAnchorSaysSo", {}, [](ViewSolverControls& c) { c.zeroAhrs(); }, 0, nullptr, nullptr, nullptr,
     "AHRS 归零失败：尚未收到有效 TX IMU 姿态", 0, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ControlTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ControlCase>& p) { return p.param.name; });

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
