// Drives the start-up settings read of the controller (connection, view,
// solver and attitude groups) and the output group read with INI texts written
// into a temporary XDG config folder; checks the resulting state records and
// the keys the read writes back. No controller, no threads.
#include "AppState.h"
#include "OutputSettings.h"
#include "PortList.h"
#include "SettingsStore.h"
#include "StateSettings.h"

#include "IsolatedFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using namespace orv;

namespace {

using orv::testsupport::IsolatedFolders;

// One process-wide config folder, set before any QSettings exists (QSettings
// caches the path on first use); every case uses its own application name,
// so its own file.
[[maybe_unused]] IsolatedFolders& kFolders = IsolatedFolders::forProcess();

// Writes the text where QSettings looks for a native file on Linux, under the config folder as
// organisation, then application name with .conf. The file is closed and flushed when the QFile
// leaves scope, so the caller can open the returned path at once.
QString writeIni(const QString& appName, const QByteArray& text)
{
    const QString folder = kFolders.configHome() + QStringLiteral("/Velantro");
    // mkpath also succeeds when the folder exists, as it does from the second case on.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + appName + QStringLiteral(".conf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

// A plain function pointer is enough for expect because the lambdas in the table capture nothing;
// each gets the state read and the file as it stands afterwards.
struct StateCase {
    const char* name;
    QByteArray ini;
    void (*expect)(const AppState&, QSettings& after);
};

class StateSettingsTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateSettingsTable, readNormalisesAndWritesDerivedKeys)
{
    const StateCase& c = GetParam();
    const QString path = writeIni(QString::fromLatin1(c.name), c.ini);
    AppState state;
    {
        // The inner scope destroys this QSettings, which writes pending changes to disk before the
        // file is opened again for checking.
        QSettings settings(path, QSettings::IniFormat);
        readStateSettings(settings, &state);
    }
    QSettings after(path, QSettings::IniFormat);
    c.expect(state, after);
}

// Each row gives just the keys it is about, so whatever else it reads falls back to the defaults
// listed in the first row.
const StateCase kStateCases[] = {
    {"empty", "",
     [](const AppState& s, QSettings& after) {
         EXPECT_TRUE(s.port1.isEmpty());
         EXPECT_TRUE(s.port2.isEmpty());
         EXPECT_EQ(s.handTopology, 0);
         EXPECT_EQ(s.baudRate, 921600);
         EXPECT_EQ(s.page, "glb");
         EXPECT_EQ(s.rawStyle, "sensor");
         EXPECT_EQ(s.handStyle, "debug");
         EXPECT_EQ(s.light, "lit");
         EXPECT_EQ(s.forearmFilter, "medium");
         EXPECT_EQ(s.bodyFilter, "medium");
         EXPECT_TRUE(s.enableZupt);
         EXPECT_FALSE(s.enablePureMag);
         EXPECT_FALSE(s.ahrsFollow);
         EXPECT_EQ(s.ahrsRollOffsetDeg, 0);
         // Derived from the legacy default and written once.
         EXPECT_EQ(after.value("connection/hand_topology").toString(), "0");
         // Without a stored right port there is nothing to take over, and no empty key may be
         // created.
         EXPECT_FALSE(after.contains("connection/left_port"));
     }},
    {"legacyTwoGloves", "[connection]\nhand_mode=2\n",
     [](const AppState& s, QSettings& after) {
         // The older mode counts gloves while the topology starts at 0, so 2 becomes 1.
         EXPECT_EQ(s.handTopology, 1);
         EXPECT_EQ(after.value("connection/hand_topology").toInt(), 1);
         EXPECT_EQ(after.value("connection/hand_mode").toInt(), 2);   // the legacy key stays
     }},
    {"topologyWinsOverLegacy", "[connection]\nhand_mode=2\nhand_topology=0\n",
     [](const AppState& s, QSettings&) { EXPECT_EQ(s.handTopology, 0); }},
    {"topologyClamped", "[connection]\nhand_topology=7\n",
     [](const AppState& s, QSettings&) { EXPECT_EQ(s.handTopology, 1); }},
    {"singleGloveOnRightPort", "[connection]\nhand_topology=0\nright_port=\" ttyUSB1 \"\n",
     [](const AppState& s, QSettings& after) {
         // A single glove always uses port 1, so a name stored only for the right port is trimmed,
         // copied to the left and written back. Port 2 keeps its own value.
         EXPECT_EQ(s.port1, "ttyUSB1");
         EXPECT_EQ(s.port2, "ttyUSB1");
         EXPECT_EQ(after.value("connection/left_port").toString(), "ttyUSB1");
     }},
    {"twoGlovesKeepEmptyLeft", "[connection]\nhand_topology=1\nright_port=ttyUSB1\n",
     [](const AppState& s, QSettings& after) {
         // With two gloves the gap is real. Copying the right name here would give both ports one
         // device, which startSession refuses as a conflict.
         EXPECT_TRUE(s.port1.isEmpty());
         EXPECT_FALSE(after.contains("connection/left_port"));
     }},
    {"viewNormalised",
     "[view]\npage=body\nraw_style=weird\nhand_style=mech\nlight=FLAT\nforearm_filter=none\nbody_filter=oneeuro\n",
     [](const AppState& s, QSettings&) {
         EXPECT_EQ(s.page, "glb");            // body is never restored
         // An unknown raw style loads as sensor, whereas the setter turns it into trackball.
         EXPECT_EQ(s.rawStyle, "sensor");
         // The stored name mech is mapped to mesh, unlike an unknown one such as glass, which
         // becomes debug.
         EXPECT_EQ(s.handStyle, "mesh");
         EXPECT_EQ(s.light, "lit");           // exact case only
         EXPECT_EQ(s.forearmFilter, "none");  // kept on load
         EXPECT_EQ(s.bodyFilter, "medium");   // unknown level on load
     }},
    {"viewKept", "[view]\npage=raw\nraw_style=trackball\nhand_style=capsule\nlight=flat\n",
     [](const AppState& s, QSettings&) {
         // Shows that valid values other than the defaults survive the load, which the fallback
         // rows alone could not prove.
         EXPECT_EQ(s.page, "raw");
         EXPECT_EQ(s.rawStyle, "trackball");
         EXPECT_EQ(s.handStyle, "capsule");
         EXPECT_EQ(s.light, "flat");
     }},
    {"unknownHandStyle", "[view]\nhand_style=glass\n",
     [](const AppState& s, QSettings&) { EXPECT_EQ(s.handStyle, "debug"); }},
    {"solverAndAhrs",
     "[solver]\nenable_zupt=false\nenable_pure_mag=true\n[ahrs]\nfollow=true\nroll_offset_deg=400\n"
     "pitch_offset_deg=-181\nyaw_offset_deg=45\n[connection]\nbaud_rate=460800\n",
     [](const AppState& s, QSettings&) {
         EXPECT_FALSE(s.enableZupt);
         EXPECT_TRUE(s.enablePureMag);
         EXPECT_TRUE(s.ahrsFollow);
         // Out-of-range angles are clamped, not wrapped: 400 gives 180 and not 40, and -181 gives
         // -180 and not 179.
         EXPECT_EQ(s.ahrsRollOffsetDeg, 180);
         EXPECT_EQ(s.ahrsPitchOffsetDeg, -180);
         EXPECT_EQ(s.ahrsYawOffsetDeg, 45);
         EXPECT_EQ(s.baudRate, 460800);
     }},
};

INSTANTIATE_TEST_SUITE_P(Ini, StateSettingsTable, ::testing::ValuesIn(kStateCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Same shape as the state case, but for a loader that finds its file by itself.
struct OutputCase {
    const char* name;
    QByteArray ini;
    void (*expect)(const OutputSettings&, QSettings& after);
};

class OutputSettingsTable : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputSettingsTable, loadNormalisesAndDropsLegacyKeys)
{
    const OutputCase& c = GetParam();
    // Both tables have a case called empty; the prefix keeps them from writing the same file.
    const QString app = QStringLiteral("out_") + QString::fromLatin1(c.name);
    const QString path = writeIni(app, c.ini);
    // loadOutputSettings() takes no path and follows the organisation and application names, so
    // these have to match the folder and file that writeIni used. With other names it would read a
    // different file and return plain defaults.
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationName(app);
    const OutputSettings out = loadOutputSettings();
    QSettings after(path, QSettings::IniFormat);
    c.expect(out, after);
}

const OutputCase kOutputCases[] = {
    {"empty", "",
     [](const OutputSettings& o, QSettings&) {
         EXPECT_FALSE(o.udpEnabled);
         EXPECT_EQ(o.udpMode, 0);
         EXPECT_EQ(o.coordFrame, 1);
         EXPECT_EQ(o.targetIp, "127.0.0.1");
         EXPECT_EQ(o.targetPort, 15001);
         EXPECT_EQ(o.sendHz, 120);
         EXPECT_FALSE(o.record);
         // Compared with the variable itself, because the default directory follows the
         // environment of the run.
         EXPECT_EQ(o.storageDirectory, qEnvironmentVariable("ORVELLE_DATA_ROOT"));
         EXPECT_EQ(o.recordFileFormat, 0);
     }},
    {"badModeAndFormat", "[output]\nudp_mode=7\nrecord_file_format=2\n",
     [](const OutputSettings& o, QSettings&) {
         // Unknown numbers fall back to 0 and are not clamped to the nearest valid one: mode 7
         // gives 0, although 3 is accepted in the next row.
         EXPECT_EQ(o.udpMode, 0);
         EXPECT_EQ(o.recordFileFormat, 0);
     }},
    {"kept",
     "[output]\nudp_mode=3\nrecord_file_format=1\nudp_target_ip=\" 10.0.0.2\"\nudp_target_port=70000\n"
     "storage_directory=/data/rec\n",
     [](const OutputSettings& o, QSettings&) {
         EXPECT_EQ(o.udpMode, 3);
         EXPECT_EQ(o.recordFileFormat, 1);
         EXPECT_EQ(o.targetIp, " 10.0.0.2");   // taken as stored
         EXPECT_EQ(o.targetPort, 70000);       // corrected only when applied
         EXPECT_EQ(o.storageDirectory, "/data/rec");
     }},
    {"legacyRemoved", "[output]\nexport_coord_frame=0\nudp_send_hz=240\n",
     [](const OutputSettings& o, QSettings& after) {
         // The old keys are dropped, not migrated: the stored 0 and 240 are ignored in favour of 1
         // and 120, and both keys are gone from the file.
         EXPECT_EQ(o.coordFrame, 1);
         EXPECT_EQ(o.sendHz, 120);
         EXPECT_FALSE(after.contains("output/export_coord_frame"));
         EXPECT_FALSE(after.contains("output/udp_send_hz"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Ini, OutputSettingsTable, ::testing::ValuesIn(kOutputCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SetterNormalisation, levelsStylesAndScales)
{
    EXPECT_EQ(normalizeLevel("none"), "none");
    EXPECT_EQ(normalizeLevel("bogus"), "none");   // the setters' fallback differs from the load's
    EXPECT_EQ(normalizeLevel("very_strong"), "very_strong");
    EXPECT_EQ(normalizeTrajectoryFilter("oneeuro"), "medium");
    // The comparison is case-sensitive, so Medium is an unknown level and becomes none, while
    // oneeuro is a known older name for medium.
    EXPECT_EQ(normalizeTrajectoryFilter("Medium"), "none");
    EXPECT_EQ(normalizeRawStyleArg("sensor"), "sensor");
    EXPECT_EQ(normalizeRawStyleArg("anything"), "trackball");
    EXPECT_EQ(normalizeBodyHandStyle("mesh"), "mesh");
    EXPECT_EQ(normalizeBodyHandStyle("bone"), "debug");
    // The thickness is a percentage held within -30 to 30, and the scale is 1 plus that percentage
    // over 100: 45 becomes 30, which gives 1.30.
    EXPECT_EQ(clampCapsulePct(45), 30);
    EXPECT_EQ(clampCapsulePct(-31), -30);
    EXPECT_FLOAT_EQ(capsuleScale(-30), 0.70f);
    EXPECT_FLOAT_EQ(capsuleScale(30), 1.30f);
    EXPECT_EQ(clampAhrsOffsetDeg(-500), -180);
}

TEST(PortList, linuxNamesDedupedInPortOrder)
{
    // Sets just the two name fields that matter here and leaves the rest of the record at its
    // defaults.
    auto port = [](const char* name, const char* node = "") {
        QextPortInfo info;
        info.portName = QString::fromLatin1(name);
        info.deviceObjectName = QString::fromLatin1(node);
        return info;
    };
    // The eight entries shrink to six names: the repeated ttyUSB2 is listed once, the entry
    // without a port name is listed by its device node, and the one with neither is dropped. The
    // blanks around ttyACM0 are trimmed.
    const QList<QextPortInfo> ports = {port("ttyUSB10"), port("ttyUSB2"), port(" ttyACM0 "),
                                       port("ttyUSB2"),  port("", "/dev/ttyS3"), port(""),
                                       port("/tmp/sim/right"), port("/tmp/sim/left")};
    // Paths come before bare names, and names that differ only in their number are ordered by its
    // value.
    EXPECT_EQ(portNamesFrom(ports), (QStringList{"/dev/ttyS3", "/tmp/sim/left", "/tmp/sim/right", "ttyACM0",
                                                 "ttyUSB2", "ttyUSB10"}));
    EXPECT_TRUE(portNamesFrom({}).isEmpty());
    // Plain text order would put ttyUSB10 first, since 1 sorts before 2. Both directions are
    // checked, as a comparison that is true both ways would be invalid for sorting.
    EXPECT_TRUE(lessComPort("ttyUSB2", "ttyUSB10"));
    EXPECT_FALSE(lessComPort("ttyUSB10", "ttyUSB2"));
}

} // namespace

