// Drives the SteamVR tracker source against a test double of the OpenVR
// library: $HOME points at a temporary Steam folder linking to the double,
// and the test sets the double's scenario through its own handle on it.
#include "OpenVrDoubleControl.h"
#include "OpenVrTrackerSource.h"
#include "TrackerPoseService.h"

#include <QSignalSpy>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace orv;
using openvrdouble::Scenario;

namespace {

// Checks how the tracker source finds and loads the runtime library, reports failed starts, turns
// device records into sorted millimetre rows and converts pose matrices. A fixture test links a
// library variant into the temporary home, edits the shared scenario, hands it over with play()
// and then starts the source. The double answers from that scenario and counts calls, so a test
// can check both the result and how it was reached. The test without the fixture has to stay ahead
// of the others because a loaded library belongs to the whole process. The matrix test calls
// static functions and needs no library.
const QString kDoubleDir = QStringLiteral(ORV_OPENVR_DOUBLE_DIR);
// Starts with a slash so that it can be appended directly to a Steam root, both in install() and
// in the expected search message.
const QString kSteamSub = QStringLiteral("/steamapps/common/SteamVR/bin/linux64/libopenvr_api.so");

class OpenVrSourceTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs, which
    // is why it checks m_double for null.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home.path().toUtf8());
        // The links made by install() lead to this same file, so the loader gives the source the
        // copy already mapped here. That is what lets a scenario set through this handle reach the
        // source.
        m_double = dlopen((kDoubleDir + QStringLiteral("/full/libopenvr_api.so")).toUtf8().constData(), RTLD_NOW);
        ASSERT_NE(m_double, nullptr) << dlerror();
        m_setScenario = reinterpret_cast<openvrdouble::SetScenarioFn>(dlsym(m_double, "orvtest_openvr_set_scenario"));
        m_calls = reinterpret_cast<openvrdouble::CallCountFn>(dlsym(m_double, "orvtest_openvr_calls"));
        ASSERT_TRUE(m_setScenario && m_calls);
        // Gives the double a default scenario, so nothing set by the previous test carries over.
        play();
    }
    // Sources are locals of the test bodies and are destroyed before this runs, so the double is
    // still mapped while they shut down.
    void TearDown() override
    {
        qputenv("HOME", m_oldHome);
        if (m_double)
            dlclose(m_double);
    }

    // Puts variant (full/broken) at the Steam root under $HOME.
    QString install(const QString& steamRoot, const QString& variant)
    {
        // steamRoot is relative and has no slash at either end: ".steam/steam" becomes
        // <home>/.steam/steam/steamapps/common/SteamVR/bin/linux64/libopenvr_api.so.
        const QString path = m_home.path() + QLatin1Char('/') + steamRoot + kSteamSub;
        // QFile::link does not create parent directories.
        QDir().mkpath(QFileInfo(path).path());
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(QFile::link(kDoubleDir + QLatin1Char('/') + variant + QStringLiteral("/libopenvr_api.so"), path));
        // Returns the link itself, not its target, since libraryPath() is compared with the path
        // as searched.
        return path;
    }
    // Call it after each round of edits to m_scenario. It also restarts the call counts: two
    // failure cases in a row each expect exactly one shutdown.
    void play() { m_setScenario(&m_scenario); }
    // Builds a device of the class the source lists. The position is in metres and goes into the
    // last column of the 3x4 matrix, so x = 0.1 is read back as 100 mm.
    static openvrdouble::Device tracker(const char* serial, float x, float y, float z)
    {
        openvrdouble::Device d;
        d.deviceClass = 3;
        std::strncpy(d.serial, serial, sizeof d.serial - 1);
        d.m[0][3] = x;
        d.m[1][3] = y;
        d.m[2][3] = z;
        return d;
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    void* m_double = nullptr;
    openvrdouble::SetScenarioFn m_setScenario = nullptr;
    openvrdouble::CallCountFn m_calls = nullptr;
    Scenario m_scenario;
};

} // namespace

// Runs first and without the fixture: once the double is loaded in this
// process, the bare name would find it by its soname.
TEST(OpenVrNotFound, noLibraryAnywhere_failsNamingEveryCandidateInOrder)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    OpenVrTrackerSource src;
    QString error;
    EXPECT_FALSE(src.init(&error));
    // The order in the text is the search order: program folder, the two Steam roots, then the
    // bare name. The three-argument arg() substitutes in one pass, so a percent sign inside a path
    // is not expanded again.
    const QString expected = QStringLiteral("找不到 libopenvr_api.so（已试: %1/libopenvr_api.so; %2/.steam/steam%3; "
                                            "%2/.local/share/Steam%3; libopenvr_api.so）")
                                 .arg(QCoreApplication::applicationDirPath(), home.path(), kSteamSub);
    EXPECT_EQ(error.toStdString(), expected.toStdString());
    EXPECT_EQ(src.lastError(), expected);
    EXPECT_FALSE(src.isLoaded());
    // Reached even when a check fails, because the checks above are EXPECTs and do not return.
    qputenv("HOME", oldHome);
}


// The broken variant sits in the root that is searched first, so success with the second path
// shows that the source rejected it and went on.
TEST_F(OpenVrSourceTest, libraryWithoutInterfaceExport_unloadedAndSearchGoesOn)
{
    install(QStringLiteral(".steam/steam"), QStringLiteral("broken"));
    const QString good = install(QStringLiteral(".local/share/Steam"), QStringLiteral("full"));
    OpenVrTrackerSource src;
    QString error;
    ASSERT_TRUE(src.init(&error)) << error.toStdString();
    EXPECT_EQ(src.libraryPath(), good);
    EXPECT_EQ(m_calls("VR_InitInternal2"), 1);
    src.shutdown();
    // The count can still be read after the source has unloaded its library because m_double keeps
    // the double mapped.
    EXPECT_EQ(m_calls("VR_ShutdownInternal"), 1);
    EXPECT_FALSE(src.isLoaded());
}

TEST_F(OpenVrSourceTest, initFailures_giveTheirTexts)
{
    install(QStringLiteral(".steam/steam"), QStringLiteral("full"));
    struct Case {
        const char* name;
        bool installed;
        int initError;
        const char* description;
        int interfaceError;
        bool nullInterface;
        QString text;
    };
    // The rows follow the start sequence: runtime check, init, then interface. The last row
    // returns no interface and no error code, so the message carries 0.
    const Case cases[] = {
        {"no runtime", false, 0, nullptr, 0, false, QStringLiteral("未检测到 SteamVR 运行时，请先启动 SteamVR")},
        {"init error", true, 108, "Hmd Not Found", 0, false, QStringLiteral("VR_Init 失败 (108): Hmd Not Found")},
        {"init error, no text", true, 110, nullptr, 0, false, QStringLiteral("VR_Init 失败 (110): unknown")},
        {"interface error", true, 0, nullptr, 105, false, QStringLiteral("获取 IVRSystem 失败 (105)")},
        {"null interface", true, 0, nullptr, 0, true, QStringLiteral("获取 IVRSystem 失败 (0)")},
    };
    for (const Case& c : cases) {
        // Starts from defaults so that an error set by one case cannot decide the next.
        m_scenario = Scenario{};
        m_scenario.runtimeInstalled = c.installed;
        m_scenario.initError = c.initError;
        m_scenario.initErrorText = c.description;
        m_scenario.interfaceError = c.interfaceError;
        m_scenario.nullInterface = c.nullInterface;
        play();
        OpenVrTrackerSource src;
        QString error;
        EXPECT_FALSE(src.init(&error)) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
        EXPECT_FALSE(src.isInitialized()) << c.name;
        // A shutdown is owed only once init has succeeded: init error 108 expects none, interface
        // error 105 expects one.
        const bool interfaceStep = c.interfaceError != 0 || c.nullInterface;
        EXPECT_EQ(m_calls("VR_ShutdownInternal"), interfaceStep ? 1 : 0) << c.name;
    }
}

TEST_F(OpenVrSourceTest, trackers_sortedBySerialThenIndexWithStatesAndPositions)
{
    install(QStringLiteral(".steam/steam"), QStringLiteral("full"));
    m_scenario.devices[0].deviceClass = 1;   // the headset: not listed
    m_scenario.devices[3] = tracker("B", 0.1f, 0.2f, 0.3f);
    // Two trackers share serial "A", and the higher index is filled first, so the order of rows 1
    // and 2 must come from the index tie-break.
    m_scenario.devices[5] = tracker("A", 1.f, 0.f, 0.f);
    m_scenario.devices[2] = tracker("A", 2.f, 0.f, 0.f);
    m_scenario.devices[7] = tracker("C", 5.f, 5.f, 5.f);
    // The position stays at 5 m on purpose: the row must read 0, not the stale 5000 mm.
    m_scenario.devices[7].poseValid = false;
    m_scenario.devices[8] = tracker("", 0, 0, 0);
    m_scenario.devices[8].serialError = true;
    m_scenario.devices[9] = tracker("", 0, 0, 0);
    std::memset(m_scenario.devices[9].serial, 'S', 150);   // longer than the 128-byte buffer
    play();
    OpenVrTrackerSource src;
    ASSERT_TRUE(src.init());
    const QList<TrackerDeviceState> rows = src.trackers();
    // Slots 2, 3, 5, 7, 8 and 9 are listed. Sorted they come out as 8 ("--", which sorts before
    // letters), 2 and 5 ("A"), 3 ("B"), 7 ("C") and 9 ("SSS...").
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].serial, QStringLiteral("--"));
    EXPECT_EQ(rows[1].serial, QStringLiteral("A"));
    EXPECT_EQ(rows[1].deviceIndex, 2);
    EXPECT_EQ(rows[2].deviceIndex, 5);
    EXPECT_EQ(rows[3].serial, QStringLiteral("B"));
    // The tolerance absorbs float rounding, since 0.1f is not exactly 0.1.
    EXPECT_NEAR(rows[3].xMm, 100.0, 1e-3);
    EXPECT_NEAR(rows[3].zMm, 300.0, 1e-3);
    EXPECT_EQ(rows[3].status, QStringLiteral("跟踪OK"));
    EXPECT_EQ(rows[4].serial, QStringLiteral("C"));
    EXPECT_FALSE(rows[4].poseValid);
    EXPECT_EQ(rows[4].status, QStringLiteral("位姿无效|跟踪OK"));
    EXPECT_EQ(rows[4].xMm, 0.0);
    // The 128-byte buffer leaves room for 127 characters and the terminator.
    EXPECT_EQ(rows[5].serial, QString(127, QLatin1Char('S')));
    // One call fetches the poses for the whole list, not one per row.
    EXPECT_EQ(m_calls("GetDeviceToAbsoluteTrackingPose"), 1);

    // Origin at A (index 2): that tracker reads 0 while it stays; unknown serials fail.
    EXPECT_FALSE(src.setOriginFromSerial(QStringLiteral("C")));
    EXPECT_FALSE(src.setOriginFromSerial(QStringLiteral("nope")));
    ASSERT_TRUE(src.setOriginFromSerial(QStringLiteral("A")));
    const QList<TrackerDeviceState> shifted = src.trackers();
    EXPECT_NEAR(shifted[1].xMm, 0.0, 1e-9);
    // Index 5 stands at 1000 mm and the origin at 2000 mm, which gives -1000.
    EXPECT_NEAR(shifted[2].xMm, -1000.0, 1e-3);
    EXPECT_EQ(shifted[4].xMm, 0.0);   // invalid rows stay 0

    // The runtime goes away: nothing is listed, nothing breaks.
    m_scenario = Scenario{};
    for (auto& d : m_scenario.devices)
        d.deviceClass = 0;
    play();
    EXPECT_TRUE(src.trackers().isEmpty());
}

TEST_F(OpenVrSourceTest, enumeration_callsOnlyThePublishedSlotsWithTheirArguments)
{
    install(QStringLiteral(".steam/steam"), QStringLiteral("full"));
    m_scenario.devices[1] = tracker("LHR-A", 0.25f, 0.5f, 0.75f);
    // The status text follows the tracking result, while poseValid stays true beside it.
    m_scenario.devices[1].trackingResult = 300;
    m_scenario.devices[6] = tracker("LHR-B", -1.f, 0.f, 2.f);
    m_scenario.devices[6].connected = false;
    play();
    OpenVrTrackerSource src;
    QString error;
    ASSERT_TRUE(src.init(&error)) << error.toStdString();
    const QList<TrackerDeviceState> rows = src.trackers();
    EXPECT_EQ(m_calls("wrong call"), 0);
    EXPECT_EQ(m_calls("GetDeviceToAbsoluteTrackingPose"), 1);
    // The class is asked for all 64 device slots, but the connection and the serial only for the
    // two trackers, so the class filter comes first.
    EXPECT_EQ(m_calls("GetTrackedDeviceClass"), 64);
    EXPECT_EQ(m_calls("IsTrackedDeviceConnected"), 2);
    EXPECT_EQ(m_calls("GetStringTrackedDeviceProperty"), 2);
    // Each value read back from the record offsets the runtime writes.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].serial, QStringLiteral("LHR-A"));
    EXPECT_EQ(rows[0].status, QStringLiteral("仅旋转"));
    EXPECT_TRUE(rows[0].poseValid);
    EXPECT_TRUE(rows[0].connected);
    EXPECT_NEAR(rows[0].zMm, 750.0, 1e-3);
    EXPECT_EQ(rows[1].deviceIndex, 6);
    // A disconnected tracker keeps its row and its position.
    EXPECT_FALSE(rows[1].connected);
    EXPECT_NEAR(rows[1].xMm, -1000.0, 1e-3);
}

// The double is only worth something if a call through any other slot is
// seen: each of the 24 unused slots of both forms counts a wrong call.
TEST_F(OpenVrSourceTest, testDouble_everyUnusedSlotOfBothFormsCountsAWrongCall)
{
    using GetInterface = void* (*)(const char*, std::int32_t*);
    auto get = reinterpret_cast<GetInterface>(dlsym(m_double, "VR_GetGenericInterface"));
    ASSERT_NE(get, nullptr);
    // Starts at a value other than 0, so the checks prove that the call wrote its result.
    std::int32_t error = -1;
    const auto* plain = static_cast<const std::uintptr_t*>(get("FnTable:IVRSystem_022", &error));
    ASSERT_EQ(error, 0);
    // The prefixed name returns the function table itself. The plain name returns an object whose
    // first word points to its table, hence the extra dereference in the loop.
    const auto* object = static_cast<const std::uintptr_t* const*>(get("IVRSystem_022", &error));
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(plain && object);
    using Unused = std::uint64_t (*)();
    int expected = 0;
    for (const std::uintptr_t* table : {plain, *object}) {
        for (int slot = 0; slot < 28; ++slot) {
            // These slots are the ones in use. 28 - 4 leaves 24 for each form, so expected ends at
            // 48.
            if (slot == 11 || slot == 19 || slot == 20 || slot == 27)
                continue;
            const std::string name = "slot " + std::to_string(slot);
            // Both forms count under the same slot name, so the second pass does not start from
            // zero.
            const int before = m_calls(name.c_str());
            EXPECT_EQ(reinterpret_cast<Unused>(table[slot])(), 0u);
            EXPECT_EQ(m_calls(name.c_str()), before + 1) << name;
            ++expected;
        }
    }
    EXPECT_EQ(m_calls("wrong call"), expected);
}

TEST_F(OpenVrSourceTest, trackerService_connectsPollsFastAndSetsOriginFromSerial)
{
    install(QStringLiteral(".steam/steam"), QStringLiteral("full"));
    m_scenario.devices[4] = tracker("LHR-1", 0.5f, 1.0f, 0.25f);
    play();
    TrackerPoseService svc;
    QSignalSpy logs(&svc, &TrackerPoseService::logMessage);
    // Connects and reads the trackers before it returns; the checks below run no event loop.
    svc.startPolling();
    ASSERT_EQ(logs.count(), 1);
    EXPECT_TRUE(logs[0][0].toString().startsWith(QStringLiteral("[openvr] connected: "))) << logs[0][0].toString().toStdString();
    EXPECT_EQ(svc.pollIntervalMs(), 11);
    EXPECT_TRUE(svc.isOpenVrReady());
    ASSERT_EQ(svc.trackers().size(), 1);
    EXPECT_NEAR(svc.trackers()[0].yMm, 1000.0, 1e-3);
    EXPECT_TRUE(svc.setTrackerOrigin(QStringLiteral("LHR-1")));
    // Setting the origin updates the list at once, without a poll in between.
    EXPECT_NEAR(svc.trackers()[0].yMm, 0.0, 1e-9);
    svc.refresh();   // forgets the origin
    EXPECT_NEAR(svc.trackers()[0].yMm, 1000.0, 1e-3);

    svc.setSource(TrackerSource::Pico);   // SteamVR is shut down and the list cleared
    EXPECT_EQ(m_calls("VR_ShutdownInternal"), 1);
    EXPECT_TRUE(svc.trackers().isEmpty());
    // The serial was valid a moment ago, but the origin is refused under the other source.
    EXPECT_FALSE(svc.setTrackerOrigin(QStringLiteral("LHR-1")));
    EXPECT_EQ(m_calls("wrong call"), 0);
}

TEST(OpenVrMatrix, quaternionAndAngleBranches)
{
    // q is ordered w, x, y, z, as the row for 90 degrees about z shows with {h, 0, 0, h}. Angles
    // are in degrees.
    struct Case {
        const char* name;
        float m[3][4];
        double q[4];
        double roll, pitch, yaw;
    };
    const double h = 0.7071068;
    const double s = 0.5, c = std::sqrt(3.0) / 2;   // 30 degrees
    // Each row reaches a different case. For 180 about x the diagonal sums to 1 - 1 - 1 = -1 and w
    // is 0, so a formula that divides by w cannot be used. In gimbal lock m[2][0] is -1, pitch is
    // 90, and the turn about the shared axis is reported as roll with yaw 0.
    const Case cases[] = {
        {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {1, 0, 0, 0}, 0, 0, 0},
        {"90 about z", {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, {h, 0, 0, h}, 0, 0, 90},
        {"180 about x", {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}, {0, 1, 0, 0}, 180, 0, 0},
        // pitch +90 with roll 30: Ry(90) Rx(30); the roll must come out, not an arbitrary angle.
        {"gimbal lock", {{0, float(s), float(c), 0}, {0, float(c), float(-s), 0}, {-1, 0, 0, 0}},
         {0.6830127, 0.1830127, 0.6830127, -0.1830127}, 30, 90, 0},
    };
    for (const Case& k : cases) {
        double q[4];
        OpenVrTrackerSource::matrixToQuaternion(k.m, q);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], k.q[i], 1e-6) << k.name << " q" << i;
        double roll, pitch, yaw;
        OpenVrTrackerSource::matrixToAngles(k.m, roll, pitch, yaw);
        // +180 and -180 are the same rotation, so either sign is accepted.
        EXPECT_NEAR(std::abs(roll), k.roll, 1e-4) << k.name;
        EXPECT_NEAR(pitch, k.pitch, 1e-4) << k.name;
        EXPECT_NEAR(yaw, k.yaw, 1e-4) << k.name;
    }
}

int main(int argc, char** argv)
{
    // Must exist before the tests run: applicationDirPath() needs an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
