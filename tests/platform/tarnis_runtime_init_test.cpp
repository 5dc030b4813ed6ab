// Drives the sensor runtime's set-up: the model folder check and initialize
// over parameter files written to a temporary folder, good and broken.
#include "tarnis_runtime_fixture.h"

#include <algorithm>
#include <functional>

using namespace tarnis_test;
using orvelle_magsensor::Handedness;
using orvelle_magsensor::Runtime;

// Sets up a Runtime from parameter files in a temporary folder and checks what it accepts, what it
// reports and what state it is left in. GloveFiles writes one TX file and six RX files that belong
// together; a test then passes their paths, or broken ones, to initialize, where element 0 is the
// TX file and element n + 1 is channel n. Results come back as a bool, as info and error lines,
// and through the runtime's getters. Each test makes its own folder or Runtime, so nothing carries
// over between them.
TEST(TarnisRuntimeInit, mlpFolder_mustExist)
{
    TempDir dir;
    Runtime rt;
    // Both message lists can be left out.
    EXPECT_TRUE(rt.setMlpModelDirectory(dir.root().string()));
    std::vector<std::string> info, errors;
    EXPECT_TRUE(rt.setMlpModelDirectory(dir.root().string(), &info, &errors));
    EXPECT_EQ(1u, info.size());
    EXPECT_TRUE(errors.empty());

    // Emptied so that the later check shows the failing call added no info line.
    info.clear();
    // path() just joins the name to the folder and creates nothing, so this folder does not exist.
    const std::string missing = dir.path("mlp");
    EXPECT_FALSE(rt.setMlpModelDirectory(missing, &info, &errors));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("mlp 模型目录不存在: " + missing, errors[0]);
    EXPECT_TRUE(info.empty());
    EXPECT_FALSE(rt.setMlpModelDirectory(""));
    // A file is not a folder.
    EXPECT_FALSE(rt.setMlpModelDirectory(dir.write("mlp_file", {1})));
}

struct InitCase {
    const char* name;
    // A function rather than a list, because the paths are known only once the case's own folder
    // and glove files exist; it also writes the broken files.
    std::function<std::vector<std::string>(const TempDir&, const GloveFiles&)> paths;
    double rate;
    bool ok;
    std::vector<int> channels;      // channels that end up with parameters
    // One line for an accepted TX file plus one for each accepted RX file: channels 0, 1 and 3
    // give 4. A case that fails before the TX file is accepted has 0.
    std::size_t infoLines;
    std::vector<std::string> errorParts; // one substring per expected error line, in order
};

TEST(TarnisRuntimeInit, initialize_table)
{
    using P = std::vector<std::string>;
    // A TX problem ends set-up with a single error, while a bad RX file costs just its own channel
    // as long as another one loads. If none loads, a closing error follows the file's own, hence
    // two in "no usable RX". An empty RX path is skipped without an error. The channel comes from
    // the position: the file of channel 4 given as element 2 is refused as RX1.
    const InitCase cases[] = {
        {"no paths", [](auto&, auto&) { return P{}; }, 120, false, {}, 0, {"缺少 TX 参数文件路径"}},
        {"empty TX path", [](auto&, auto& g) { return P{"", g.rx[0]}; }, 120, false, {}, 0, {"缺少 TX"}},
        {"missing TX file", [](auto& d, auto& g) { return P{d.path("nope.param"), g.rx[0]}; }, 120, false, {}, 0,
         {"TX 参数文件不存在: "}},
        {"empty TX file", [](auto& d, auto& g) { return P{d.write("empty.param", {}), g.rx[0]}; }, 120, false, {}, 0,
         {"TX 参数文件为空: "}},
        {"garbage TX file", [](auto& d, auto& g) { return P{d.write("junk.param", Bytes(6000, 0x5A)), g.rx[0]}; },
         120, false, {}, 0, {"TX 参数文件无效 (魔数不符)"}},
        {"RX blob as TX", [](auto&, auto& g) { return P{g.rx[1], g.rx[0]}; }, 120, false, {}, 0, {"TX 参数文件无效"}},
        {"TX only", [](auto&, auto& g) { return P{g.tx}; }, 120, false, {}, 1, {"没有可用的 RX 参数文件"}},
        {"good TX and RX subset", [](auto&, auto& g) { return P{g.tx, g.rx[0], g.rx[1], "", g.rx[3]}; }, 120, true,
         {0, 1, 3}, 4, {}},
        {"channel 5 as element 6", [](auto&, auto& g) { return P{g.tx, "", "", "", "", "", g.rx[5]}; }, 120, true,
         {5}, 2, {}},
        {"all channels", [](auto&, auto& g) { return g.all(); }, 120, true, {0, 1, 2, 3, 4, 5}, 7, {}},
        {"bad RX blob skipped",
         [](auto& d, auto& g) {
             Bytes blob = orv::wire::makeRxBlob(rxFor(2));
             // XOR with 0xFF changes the byte whatever its value, so the stored checksum no longer
             // matches.
             blob[100] ^= 0xFF;
             return P{g.tx, g.rx[0], g.rx[1], d.write("bad.param", blob)};
         },
         120, true, {0, 1}, 3, {"RX2 参数文件无效 (CRC 校验失败)"}},
        {"missing and empty RX files",
         [](auto& d, auto& g) { return P{g.tx, d.path("gone.param"), d.write("e.param", {}), g.rx[2]}; }, 120, true,
         {2}, 2, {"RX0 参数文件不存在", "RX1 参数文件为空"}},
        {"RX file of another channel", [](auto&, auto& g) { return P{g.tx, g.rx[0], g.rx[4]}; }, 120, true, {0}, 2,
         {"RX1 参数文件属于通道 4"}},
        {"no usable RX", [](auto& d, auto& g) { return P{g.tx, d.write("j.param", Bytes(100, 1))}; }, 120, false, {},
         1, {"RX0 参数文件无效", "没有可用的 RX 参数文件"}},
        {"too many paths", [](auto&, auto& g) { P p = g.all(); p.push_back(g.rx[0]); return p; }, 120, false, {}, 0,
         {"参数文件路径过多"}},
        {"zero rate", [](auto&, auto& g) { return g.all(); }, 0.0, false, {}, 0, {"采样率无效"}},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the glove files, which are written into it; its destructor deletes the
        // folder when the case ends.
        TempDir dir;
        GloveFiles glove(dir);
        Runtime rt;
        std::vector<std::string> info, errors;
        EXPECT_EQ(c.ok, rt.initialize(c.paths(dir, glove), c.rate, Handedness::Left, &info, &errors));
        EXPECT_EQ(c.ok, rt.isInitialized());
        EXPECT_EQ(c.infoLines, info.size());
        // Must stop here on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(c.errorParts.size(), errors.size()) << (errors.empty() ? "" : errors[0]);
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(std::string::npos, errors[i].find(c.errorParts[i])) << errors[i];
        // Goes through all six channels, so parameters on an unexpected channel fail the case too.
        for (int ch = 0; ch < 6; ++ch) {
            const bool expected = std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end();
            EXPECT_EQ(expected, rt.channelHasParameters(ch)) << "channel " << ch;
        }
    }
}

TEST(TarnisRuntimeInit, infoLines_nameFileSerialAndGainWithDotDecimals)
{
    TempDir dir;
    GloveFiles glove(dir);
    Runtime rt;
    std::vector<std::string> info, errors;
    ASSERT_TRUE(rt.initialize({glove.tx, glove.rx[0]}, 120.0, Handedness::Right, &info, &errors));
    ASSERT_EQ(2u, info.size());
    // rfind with position 0 matches just at the start, so this is a prefix test. The serial is the
    // three words of kBoardSerial, each as eight hex digits.
    EXPECT_EQ(0u, info[0].rfind("TX ok: TX_board.param serial=0040002A3133510B30383538 gain=", 0)) << info[0];
    EXPECT_NE(std::string::npos, info[0].find('.'));
    // A gain written with a locale's decimal comma would fail here.
    EXPECT_EQ(std::string::npos, info[0].find(','));
    EXPECT_EQ(0u, info[1].rfind("RX0 ok: RX_0.param uid=", 0)) << info[1];
    EXPECT_EQ(Handedness::Right, rt.handedness());
    EXPECT_DOUBLE_EQ(120.0, rt.rateHz());
}

TEST(TarnisRuntimeInit, failedReinitialize_leavesRuntimeUnusable)
{
    TempDir dir;
    GloveFiles glove(dir);
    Runtime rt;
    ASSERT_TRUE(initRuntime(rt, glove.all()));
    // Starts a calibration on the working runtime, so the failed initialize has a running one to
    // end.
    EXPECT_TRUE(rt.startMod2FtCalib());
    EXPECT_FALSE(initRuntime(rt, {dir.path("missing.param"), glove.rx[0]}));
    EXPECT_FALSE(rt.isInitialized());
    EXPECT_FALSE(rt.startMod2FtCalib());
    EXPECT_EQ(orvelle_magsensor::Mod2FtCalibState::Idle, rt.mod2FtCalibState());
    // Filled beforehand, so the check for an empty list shows that the refused call clears it.
    std::vector<orvelle_magsensor::Frame> frames(3);
    // A well-formed packet, so the -1 comes from the runtime's state and not from bad bytes.
    const Bytes bytes = streamOf(0, 1);
    EXPECT_EQ(-1, rt.processBytes(bytes.data(), bytes.size(), frames));
    EXPECT_TRUE(frames.empty());
}

TEST(TarnisRuntimeInit, switches_keptAndReadable)
{
    Runtime rt;
    const orvelle_magsensor::MagInterfOptions defaults;
    EXPECT_TRUE(defaults.attitudeVsImu && defaults.staticResidual && defaults.persistentResidual
                && !defaults.positionJump && defaults.solveFailure && !defaults.attitudeVsVqf && !defaults.motorGlitch);
    orvelle_magsensor::MagInterfOptions o;
    // Both options are set opposite to their defaults, so a setter that stored nothing would be
    // noticed.
    o.attitudeVsImu = false;
    o.motorGlitch = true;
    rt.setMagInterfOptions(o);
    rt.setEnableZupt(true);
    rt.setEnablePureMag(true);
    EXPECT_FALSE(rt.magInterfOptions().attitudeVsImu);
    EXPECT_TRUE(rt.magInterfOptions().motorGlitch);
    EXPECT_TRUE(rt.enableZupt());
    EXPECT_TRUE(rt.enablePureMag());
    EXPECT_NE(nullptr, orvelle_magsensor::runtimeVersion());
    // Needs the null check before it, as this comparison counts a null pointer as different from
    // an empty string.
    EXPECT_STRNE("", orvelle_magsensor::runtimeVersion());
}
