// Drives the parameter download and cache against the in-process simulated
// glove (a QIODevice on the real clock) with its fault switches, in a
// temporary data root; the glove's command log shows what went over the link.
#include "GloveLink.h"
#include "ParamDownload.h"
#include "SimulatedGloveDevice.h"
#include "WireBytes.h"

#include "EnvGuard.h"
#include "TestApp.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orv;
using namespace orv::testsupport;
using orv::glovesim::GloveSimConfig;
using orv::glovesim::SimulatedGloveDevice;

namespace {

// No wait is longer than 300 ms, so a case in which the glove stays silent ends soon even though
// the device runs on the real clock. The simulated glove has to answer within the same bound, so
// much smaller values could make the good runs fail on a slow machine.
ParamTimeouts shortTimeouts()
{
    ParamTimeouts t;
    t.versionMs = 300;
    t.retrySleepMs = 20;
    t.txHeaderMs = 300;
    t.txChunkMs = 300;
    t.rxMs = 300;
    return t;
}

// Everything a test may want to know after a run, held by value because the glove itself lives
// only inside download().
struct DownloadRun {
    bool ok = false;
    ParamSet set;
    QString error;
    QStringList progress;
    std::vector<std::string> log;   // the glove's commands

    // Counts the lines that contain the text at any position, so a shortened number covers a
    // family of commands: "FRAME 302" matches 30200, 30201 and 30230 alike. Give the full number
    // to count a single command.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& line : log)
            if (line.find(prefix) != std::string::npos)
                ++n;
        return n;
    }
    // The whole line must be equal, so the numbers inside a message, such as "2048 bytes" or
    // "6/6", are checked as well.
    bool said(const QString& text) const { return progress.contains(text); }
};

// googletest builds a new fixture for each test, so the cache starts empty. Within one test the
// runs share the folder, and that is how a second download() finds what the first one saved.
class ParamDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreApp();
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with an
        // unusable data root.
        ASSERT_TRUE(m_root.isValid());
        m_env.set("ORVELLE_DATA_ROOT", m_root.path().toUtf8());
    }

    // Each call makes a new glove from the config, so files under the data root are what carries
    // over from one run to the next. A test may change its config between two calls to let the
    // same glove come back with a fault.
    DownloadRun download(const GloveSimConfig& config)
    {
        DownloadRun run;
        SimulatedGloveDevice glove(config);
        // Installed before open() so the log misses nothing from the start of the link. The
        // callback refers to run, which is declared before the glove and therefore outlives it.
        glove.engine().setLogCallback([&run](const std::string& line) { run.log.push_back(line); });
        EXPECT_TRUE(glove.open(QIODevice::ReadWrite));
        // The null argument is the cancel flag: these runs cannot be stopped. Tests that need a
        // stop call downloadParams themselves.
        run.ok = downloadParams(&glove, &run.set, &run.error, [&run](const QString& t) { run.progress << t; },
                                nullptr, shortTimeouts());
        return run;
    }

    // Rebuilds the cache folder from the config: the data root, then the serial in hex. A config
    // whose serial was left unset gets the default serial of its hand, so changing rightHand also
    // changes the folder.
    QString folderOf(const GloveSimConfig& config) const
    {
        const auto serial = config.serial == std::array<std::uint32_t, 3>{} ? glovesim::defaultSerialFor(config.rightHand)
                                                                            : config.serial;
        return m_root.path() + "/param/" + QString::fromStdString(glovesim::serialHex(serial)) + "/calib_param_dec";
    }

    EnvGuard m_env;
    QTemporaryDir m_root;
};

} // namespace

TEST_F(ParamDownloadTest, freshGlove_downloadsAll_thenSecondStartHitsCache)
{
    GloveSimConfig config;
    // The default config is a right hand. Choosing the left one lets the check on set.hand show
    // that the value follows the glove.
    config.rightHand = false;
    const DownloadRun first = download(config);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(first.set.hand, Left);
    EXPECT_EQ(6, first.set.activeChannelCount);
    EXPECT_TRUE(first.said(QStringLiteral("步骤3: 下载 TX...")));
    EXPECT_TRUE(first.said(QStringLiteral("通道0 已保存 (2048 bytes)")));
    EXPECT_TRUE(first.said(QStringLiteral("解耦参数就绪，活动通道 6/6")));
    EXPECT_EQ(1, first.count("FRAME 30200"));
    // Five full chunks make 5120 bytes and the sixth carries the remaining 880.
    EXPECT_EQ(6, first.count("FRAME 30201"));   // 6000 bytes in 1024-byte chunks
    const QStringList paths = first.set.paths();
    // The TX file comes first, followed by one RX file for each of the six channels.
    ASSERT_EQ(7, paths.size());
    for (const QString& p : paths) {
        EXPECT_TRUE(QFileInfo(p).isAbsolute()) << p.toStdString();
        // The lookup skips a parameter file that has no sidecar, so a missing .crc here would turn
        // into a new download at the next start.
        EXPECT_TRUE(QFileInfo::exists(p + ".crc")) << p.toStdString();
        EXPECT_TRUE(p.startsWith(folderOf(config))) << p.toStdString();
    }
    EXPECT_TRUE(QFileInfo(paths[0]).fileName().startsWith("TX_"));

    // A new glove with the same serial leads to the same folder, so the second run should find all
    // seven files.
    const DownloadRun second = download(config);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_TRUE(second.said(QStringLiteral("步骤3: TX 命中缓存")));
    EXPECT_TRUE(second.said(QStringLiteral("通道5 RX 命中缓存")));
    // The shortened number covers the TX header, the TX chunks and the RX requests of the channels
    // in one check.
    EXPECT_EQ(0, second.count("FRAME 302")) << "no download traffic after the version query";
    // The version query still goes out with a full cache. One match also means that no retry was
    // needed.
    EXPECT_EQ(1, second.count("FRAME 1"));
    EXPECT_EQ(first.set.paths(), second.set.paths());
}

// Damages two files in different ways, one in its size and one in its content, and leaves channel
// 1 intact to show that only what is broken is fetched again.
TEST_F(ParamDownloadTest, tornCacheFile_isDownloadedAgain)
{
    GloveSimConfig config;
    const DownloadRun first = download(config);
    ASSERT_TRUE(first.ok);
    const QString tx = first.set.txPath;
    const QString rx2 = first.set.rxPaths[2];
    {
        // The inner block closes the file, so the change is on disk before the next run looks at
        // it.
        QFile f(tx);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() / 2));   // a write cut short
    }
    {
        QFile f(rx2);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // ReadWrite opens without truncating, so the file keeps its 2048 bytes and a check of the
        // size alone would accept it. The stored CRC has to give it away.
        f.seek(100);
        f.write("XX");                         // same size, other bytes
    }
    const DownloadRun second = download(config);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_TRUE(second.said(QStringLiteral("步骤3: 下载 TX...")));
    EXPECT_TRUE(second.said(QStringLiteral("通道2 下载 RX...")));
    EXPECT_TRUE(second.said(QStringLiteral("通道1 RX 命中缓存")));
    EXPECT_EQ(1, second.count("FRAME 30200"));
    // The RX command is 30230 plus the channel: 30232 fetches the damaged channel 2, while 30231
    // would be the intact channel 1.
    EXPECT_EQ(1, second.count("FRAME 30232"));
    EXPECT_EQ(0, second.count("FRAME 30231"));
    EXPECT_TRUE(verifyCachedParam(second.set.txPath));
    EXPECT_TRUE(verifyCachedParam(second.set.rxPaths[2]));
}

// Each case changes one thing in an otherwise good glove and names the result, the final error
// text and, where given, one progress line.
TEST_F(ParamDownloadTest, faultsGiveTheirTexts)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(GloveSimConfig&);
        bool ok;
        // Compared in the successful cases too, where it must be empty: a node that is absent or
        // has no mark is reported as progress and not as an error.
        const char* error;
        const char* progress;   // one line that must appear ("" none)
    };
    // In the 0x13 case the text says status=3, because the status is taken from the low bits of
    // the byte. The rx length fault hits all channels, so no RX file is left and the run as a
    // whole fails, although TX came through.
    const Case cases[] = {
        {"bad crc", [](GloveSimConfig& c) { c.faults.badCrc = true; }, false,
         "版本回复校验失败", "版本回复校验失败，重试 1/3"},
        {"no version reply", [](GloveSimConfig& c) { c.faults.noReplyVersion = true; }, false,
         "版本查询超时（检查端口/波特率，默认 921600）", "版本查询无回复，重试 1/3"},
        {"tx status 0x13", [](GloveSimConfig& c) { c.faults.txStatus = 0x13; }, false, "TX 下载失败 (status=3)", ""},
        {"tx no reply", [](GloveSimConfig& c) { c.faults.noReplyTx = true; }, false, "TX 下载失败", ""},
        {"tx over default max", [](GloveSimConfig& c) {
             // Without a max field in the header the host accepts up to 32504 bytes, so 40000 is
             // refused.
             c.faults.txSize = 40000;
             c.faults.txMaxAbsent = true;
         }, false, "TX 下载失败", ""},
        {"tx over the host's cap", [](GloveSimConfig& c) {
             // This is 1049600 bytes, 1024 more than the host's own cap of 1048576. The glove
             // announces a far larger maximum, which must not lift that cap.
             c.faults.txSize = (1 << 20) + 1024;
             c.faults.txMax = 0xFFFFFFFFll;
         }, false, "TX 下载失败", ""},
        {"tx 40000 with max 65536", [](GloveSimConfig& c) {
             // The same size that was refused above passes here, because the header now allows
             // 65536.
             c.faults.txSize = 40000;
             c.faults.txMax = 65536;
         }, true, "", "TX 已保存 (40000 bytes)"},
        {"rx length 16385", [](GloveSimConfig& c) { c.faults.rxLength = 16385; }, false, "无可用 RX 标定参数",
         "通道0 下载失败"},
        {"node 2 absent", [](GloveSimConfig& c) { c.nodePresent[2] = false; }, true, "", "通道2 未连接"},
        {"node 4 without mark", [](GloveSimConfig& c) { c.rxCalibrated[4] = false; }, true, "", "通道4 无标定标记"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder, since the gloves share one serial. With a common folder,
        // the files saved by the 40000 byte case would let the rx length case hit the cache and
        // succeed.
        QTemporaryDir root;
        // Replaces the root chosen in SetUp. folderOf() still builds its path from m_root, so it
        // does not point to the files of these runs.
        m_env.set("ORVELLE_DATA_ROOT", root.path().toUtf8());
        GloveSimConfig config;
        c.apply(config);
        const DownloadRun run = download(config);
        EXPECT_EQ(c.ok, run.ok) << run.error.toStdString();
        EXPECT_EQ(QString::fromUtf8(c.error), run.error);
        if (*c.progress) {
            EXPECT_TRUE(run.said(QString::fromUtf8(c.progress))) << run.progress.join('\n').toStdString();
        }
        if (!c.ok) {
            // A reset set still yields one entry, the empty TX path, so the expected list holds
            // one empty string and is not empty itself. In the rx length case this also shows that
            // the TX path already obtained is dropped.
            EXPECT_TRUE(run.set.paths() == QStringList{QString()}) << "the set stays reset";
        }
    }
}

// Follows a transfer above the default limit of 32504 bytes to its end, which is possible because
// the header carries a larger maximum.
TEST_F(ParamDownloadTest, largeTxWithMaxField_comesInFortyChunks)
{
    GloveSimConfig config;
    config.faults.txSize = 40000;
    config.faults.txMax = 65536;
    const DownloadRun run = download(config);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_EQ(40, run.count("FRAME 30201"));   // 39 of 1024 bytes, one of 64
    // The exact size shows that the short last chunk is neither padded to 1024 bytes nor lost.
    EXPECT_EQ(40000, QFileInfo(run.set.txPath).size());
}

// Calls downloadParams directly, because download() passes no cancel flag.
TEST_F(ParamDownloadTest, cancelDuringTx_stopsBeforeTheNextChunk)
{
    GloveSimConfig config;
    SimulatedGloveDevice glove(config);
    std::vector<std::string> log;
    glove.engine().setLogCallback([&log](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(glove.open(QIODevice::ReadWrite));
    std::atomic<bool> cancel{false};
    ParamSet set;
    QString error;
    // The stop arrives while the TX header exchange runs.
    const bool ok = downloadParams(&glove, &set, &error, [&cancel](const QString& t) {
        // The flag is raised from the download's own progress call, so the stop falls at a fixed
        // step and does not depend on the timing of a second thread.
        if (t == QStringLiteral("步骤3: 下载 TX..."))
            cancel = true;
    }, &cancel, shortTimeouts());
    EXPECT_FALSE(ok);
    EXPECT_EQ(QStringLiteral("已取消"), error);
    int chunks = 0;
    for (const std::string& line : log)
        chunks += line.find("FRAME 30201") != std::string::npos ? 1 : 0;
    // The flag has to be looked at before the first chunk too, not just between two chunks.
    EXPECT_EQ(0, chunks);
    EXPECT_TRUE(QDir(folderOf(config)).entryList({"TX_*"}, QDir::Files).isEmpty()) << "nothing half-done is saved";
}

// The cache lookup comes before the check of the calibration mark. Without a cached file the same
// glove would report the channel as having no mark, as the node 4 case of the fault table does.
TEST_F(ParamDownloadTest, cachedChannelWithoutMark_usesItsFile)
{
    GloveSimConfig config;
    // Fills the cache while the channels still have their marks.
    ASSERT_TRUE(download(config).ok);
    config.rxCalibrated[3] = false;
    const DownloadRun run = download(config);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_TRUE(run.said(QStringLiteral("通道3 RX 命中缓存")));
    EXPECT_FALSE(run.said(QStringLiteral("通道3 无标定标记")));
    EXPECT_FALSE(run.set.rxPaths[3].isEmpty());
    EXPECT_EQ(6, run.set.activeChannelCount);
}

TEST_F(ParamDownloadTest, versionRetries_reportOneTwoThreeOfThree)
{
    GloveSimConfig config;
    config.faults.noReplyVersion = true;
    const DownloadRun run = download(config);
    EXPECT_FALSE(run.ok);
    QStringList retries;
    // Filters by the beginning of the text and leaves the numbers open, so an unexpected fourth
    // retry would land in the list and fail the comparison.
    for (const QString& line : run.progress)
        if (line.startsWith(QStringLiteral("版本查询无回复")))
            retries << line;
    // Comparing the whole list checks the number of retries and their order. The outer parentheses
    // keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ((QStringList{QStringLiteral("版本查询无回复，重试 1/3"), QStringLiteral("版本查询无回复，重试 2/3"),
                           QStringLiteral("版本查询无回复，重试 3/3")}),
              retries);
}

// One usable channel is enough for success; the run fails when none is left, as in the rx length
// case of the fault table.
TEST_F(ParamDownloadTest, failingRxChannels_runSucceedsOnCachedChannel)
{
    GloveSimConfig config;
    ASSERT_TRUE(download(config).ok);
    // Keep TX and channel 0 only, then let every RX download fail.
    QDir folder(folderOf(config));
    // The RX file names contain the node's UID in hex. The pattern matches the .crc sidecars as
    // well, so channel 0 keeps its file together with its sidecar and the other channels lose
    // both. The UID is derived from the right hand's default serial, which fits the default
    // config.
    for (const QFileInfo& fi : folder.entryInfoList({"RX_*"}, QDir::Files))
        if (!fi.fileName().contains(QString::fromStdString(glovesim::serialHex(
                glovesim::nodeUidFor(glovesim::defaultSerialFor(true), 0)))))
            QFile::remove(fi.absoluteFilePath());
    // One byte above the largest accepted RX length of 16384, so each channel that has to be
    // downloaded is refused.
    config.faults.rxLength = 16385;
    const DownloadRun run = download(config);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_EQ(1, run.set.activeChannelCount);
    EXPECT_TRUE(run.said(QStringLiteral("通道0 RX 命中缓存")));
    EXPECT_TRUE(run.said(QStringLiteral("通道3 下载失败")));
    // The list ends at the last channel that has a file: with channel 0 alone there are two
    // entries and no empty ones for channels 1 to 5.
    EXPECT_EQ(QStringList({run.set.txPath, run.set.rxPaths[0]}), run.set.paths());
}

// Takes the two early refusals one after the other on the same device, first the raised flag on an
// open port, then the closed port.
TEST_F(ParamDownloadTest, cancelledBeforeStart_saysCancelled)
{
    // The braces make this an object. With round brackets the line would declare a function.
    SimulatedGloveDevice glove(GloveSimConfig{});
    ASSERT_TRUE(glove.open(QIODevice::ReadWrite));
    std::atomic<bool> cancel{true};
    ParamSet set;
    QString error;
    // The empty progress callback is on purpose: a caller may pass none.
    EXPECT_FALSE(downloadParams(&glove, &set, &error, {}, &cancel, shortTimeouts()));
    EXPECT_EQ(QStringLiteral("已取消"), error);
    glove.close();
    // No cancel flag this time, so the closed device is the one reason left to refuse.
    EXPECT_FALSE(downloadParams(&glove, &set, &error, {}, nullptr, shortTimeouts()));
    EXPECT_EQ(QStringLiteral("串口尚未打开"), error);
}

// The position in the list carries the channel: TX is entry 0 and channel n is entry n + 1. Gaps
// are kept as empty strings and the tail after the last used channel is cut. Channels 0, 1 and 3
// therefore give five entries, with an empty one for channel 2.
TEST(ParamSetPaths, runtimeListShapes)
{
    const struct {
        // Used as indexes into rxPaths, so they must lie within 0 to 5.
        std::vector<int> channels;
        QStringList expected;
    } cases[] = {
        {{0, 1, 3}, {"TX", "R0", "R1", "", "R3"}},
        {{0, 5}, {"TX", "R0", "", "", "", "", "R5"}},
        {{5}, {"TX", "", "", "", "", "", "R5"}},
        {{0, 1, 2, 3, 4, 5}, {"TX", "R0", "R1", "R2", "R3", "R4", "R5"}},
        {{4}, {"TX", "", "", "", "", "R4"}},
    };
    for (const auto& c : cases) {
        ParamSet set;
        set.txPath = "TX";
        for (int ch : c.channels)
            set.rxPaths[ch] = QStringLiteral("R%1").arg(ch);
        EXPECT_EQ(c.expected, set.paths());
    }
}

namespace {

// A view without a copy: the byte array must outlive the span. A temporary is fine as a call
// argument, because it lives until the call has returned.
std::span<const std::uint8_t> spanOf(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), std::size_t(a.size())};
}

// Does no bounds check, so off + 4 must not exceed the size of the array.
void putU32(QByteArray& b, int off, std::uint32_t v)
{
    wire::writeU32(reinterpret_cast<std::uint8_t*>(b.data()) + off, v);
}

// Uses the same frameCrc32 as the code under test. The tables thus show that a CRC is compared,
// not that the algorithm itself is right.
std::uint32_t crcOf(const QByteArray& data)
{
    return frameCrc32(spanOf(data), 1);
}

// An RX reply payload: status, length and CRC fields, name, then the data.
QByteArray rxPayload(std::uint16_t status, std::uint32_t length, std::uint32_t crc, const QByteArray& data)
{
    // The fixed part is 72 bytes: status at 0, length at 8, CRC at 12, name from 20, and the data
    // after it. The zero fill also ends the name.
    QByteArray p(72, '\0');
    wire::writeU16(reinterpret_cast<std::uint8_t*>(p.data()), status);
    putU32(p, 8, length);
    putU32(p, 12, crc);
    const QByteArray name("RX_NODE_2405201030.param");
    // Replaces 24 bytes with 24 bytes, so the size stays 72 and the data keeps its offset.
    p.replace(20, name.size(), name);
    return p + data;
}

} // namespace

// Each refused frame is aimed at one of the decoder's checks, with accepted frames beside the
// limits. The declared length and CRC are passed to rxPayload apart from the data, so they can
// contradict it.
TEST(ParamReplies, rxReplyTable)
{
    const QByteArray data(300, 'd');
    const QByteArray good = buildCommandFrame(30230, rxPayload(0, 300, crcOf(data), data));
    QByteArray lengthField = good;   // payload length field claims more than the frame holds
    lengthField[4] = char(0xFF);
    // Length 0 is refused with status 0 but accepted with status 5, where no data is expected. The
    // 71 byte payload gets 20 extra bytes: at 91 or more the frame passes the minimum of 82, so
    // the short payload itself must be noticed. A length of 301 asks for one byte more than the
    // 300 present, and the wrong CRC differs in a single bit.
    const struct {
        const char* name;
        QByteArray frame;
        bool ok;
        int dataBytes;
    } cases[] = {
        {"good", good, true, 300},
        {"status 5 without data", buildCommandFrame(30231, rxPayload(5, 0, 0, {})), true, 0},
        {"frame under 82 bytes", buildCommandFrame(30230, rxPayload(0, 0, 0, {})).left(81), false, 0},
        {"payload under 72", buildCommandFrame(30230, QByteArray(71, '\0')) + QByteArray(20, 'x'), false, 0},
        {"frame shorter than its length field", lengthField, false, 0},
        {"length 0", buildCommandFrame(30230, rxPayload(0, 0, 1, data)), false, 0},
        {"length 16385", buildCommandFrame(30230, rxPayload(0, 16385, crcOf(data), data)), false, 0},
        {"length beyond the data", buildCommandFrame(30230, rxPayload(0, 301, crcOf(data), data)), false, 0},
        {"wrong crc", buildCommandFrame(30230, rxPayload(0, 300, crcOf(data) ^ 1u, data)), false, 0},
        {"length 16384", buildCommandFrame(30230, rxPayload(0, 16384, crcOf(QByteArray(16384, 'd')),
                                                             QByteArray(16384, 'd'))), true, 16384},
    };
    for (const auto& c : cases) {
        RxParamReply reply;
        EXPECT_EQ(c.ok, decodeRxParamReply(spanOf(c.frame), &reply)) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::size_t(c.dataBytes), reply.data.size()) << c.name;
            // The name is decoded for the reply with status 5 as well, not just for those that
            // carry data.
            EXPECT_STREQ("RX_NODE_2405201030.param", reply.name) << c.name;
        }
    }
}

TEST(ParamReplies, txHeaderTable)
{
    // The payload size decides which fields exist: 11 bytes end inside the CRC, 12 bytes hold the
    // CRC but no max, and 16 bytes hold both. In the 12 byte cases the max argument is ignored.
    // The size must be at least 1 for the status byte.
    auto header = [](std::uint8_t status, std::uint32_t total, int payloadBytes, std::uint32_t max) {
        QByteArray p(payloadBytes, '\0');
        p[0] = char(status);
        if (payloadBytes >= 8)
            putU32(p, 4, total);
        if (payloadBytes >= 12)
            putU32(p, 8, 0xCAFEF00Du);
        if (payloadBytes >= 16)
            putU32(p, 12, max);
        return buildCommandFrame(30200, p);
    };
    const struct {
        const char* name;
        QByteArray frame;
        bool ok;
        int status;
        // The limit the host will apply: 32504 when the field is absent or 0, the glove's value
        // when it is given, and at most 1048576.
        std::uint32_t acceptedMax;
    } cases[] = {
        {"short header", header(0, 100, 11, 0), false, 0, 0},
        {"no max field", header(0, 100, 12, 0), true, 0, 32504},
        {"max field 0", header(0, 100, 16, 0), true, 0, 32504},
        {"max field 65536", header(0, 100, 16, 65536), true, 0, 65536},
        {"max field above the cap", header(0, 100, 16, 0xFFFFFFFFu), true, 0, 1u << 20},
        {"status in the low bits", header(0x13, 100, 12, 0), true, 3, 32504},
    };
    for (const auto& c : cases) {
        TxParamHeader h;
        EXPECT_EQ(c.ok, decodeTxParamHeader(spanOf(c.frame), &h)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.status, h.status) << c.name;
            EXPECT_EQ(100u, h.total) << c.name;
            EXPECT_EQ(0xCAFEF00Du, h.crc) << c.name;
            // Decoding succeeds even when the announced maximum is too large; it is txAcceptedMax
            // that brings the value down to the cap.
            EXPECT_EQ(c.acceptedMax, txAcceptedMax(h)) << c.name;
        }
    }
}

TEST(ParamNames, headerNameDefaultsAndUniqueness)
{
    // Blanks at the ends are trimmed and the name stops at the first zero byte. An empty name, a
    // dot name or one with a slash, backslash or colon gives way to the default, so a name sent by
    // the glove cannot lead out of the cache folder. The length 7 is needed because the
    // constructor would otherwise stop at the zero itself.
    const struct {
        QByteArray raw;
        QString expected;
    } names[] = {
        {"RX_ABC_1.param", "RX_ABC_1.param"}, {"  spaced.param  ", "spaced.param"}, {"", "DEF"},
        {"..", "DEF"}, {".", "DEF"}, {"a/b", "DEF"}, {"a\\b", "DEF"}, {"c:x", "DEF"},
        {QByteArray("ok\0junk", 7), "ok"},
    };
    for (const auto& n : names) {
        ParamBlob blob;
        blob.name = n.raw;
        EXPECT_EQ(n.expected, paramNameFromHeader(blob, "DEF")) << n.raw.toStdString();
    }
    // Two channels that deliver one name never share a file.
    const QStringList taken{"same.param"};
    // The name from the header is used as it is while nobody else has it.
    EXPECT_EQ("free.param", uniqueRxFileName("free.param", "RX_U_1.param", 1, taken));
    EXPECT_EQ("RX_U_1.param", uniqueRxFileName("same.param", "RX_U_1.param", 1, taken));
    // The default name is taken as well, so the channel number is added to it and gives _ch3.
    EXPECT_EQ("RX_U_1_ch3.param", uniqueRxFileName("same.param", "RX_U_1.param", 3, {"same.param", "RX_U_1.param"}));
    // Names another cache entry's lookup would find, or a sidecar's, are not taken.
    const struct {
        // Names that begin with the node's own RX_U_ are kept, in upper or lower case. The TX
        // names, the .param name of another node and the .crc names fall back to the default, also
        // when the case of their letters differs. RX_data.bin stays because it does not end in
        // .param.
        const char* header;
        const char* expected;
    } cacheNames[] = {
        {"RX_U_2405201030.param", "RX_U_2405201030.param"},
        {"rx_u_old.param", "rx_u_old.param"},
        {"RX_OTHER_2405201030.param", "RX_U_1.param"},
        {"TX_U_2405201030.param", "RX_U_1.param"},
        {"tx_a_1.PARAM", "RX_U_1.param"},
        {"RX_U_1.param.crc", "RX_U_1.param"},
        {"notes.CRC", "RX_U_1.param"},
        {"RX_data.bin", "RX_data.bin"},
    };
    for (const auto& c : cacheNames)
        EXPECT_EQ(c.expected, uniqueRxFileName(c.header, "RX_U_1.param", 0, {})) << c.header;
    // Checks the shape of the name, a prefix, the UID and ten digits, and leaves the value of the
    // digits open.
    EXPECT_TRUE(QRegularExpression("^TX_0A_\\d{10}\\.param$").match(paramFileName("TX", "0A")).hasMatch());
}

// Saves one good file, then puts unusable files with higher numbers beside it; the lookup must
// still return the good one.
TEST(ParamCacheFiles, saveFailsLoudly_lookupNeedsSidecar)
{
    QTemporaryDir dir;
    ParamBlob blob;
    blob.data = QByteArray(300, 'x');
    QString path;
    QString error;
    // The folder does not exist and is not created by the save, which has to return false with an
    // error text.
    EXPECT_FALSE(saveParamFile(dir.path() + "/missing/folder", "TX_A_1.param", blob, &path, &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(saveParamFile(dir.path(), "TX_A_2401010000.param", blob, &path, &error));
    // The file saved a moment ago is found at once, so the save has written its sidecar too.
    EXPECT_EQ(path, findCachedParam(dir.path(), "TX", "A"));

    // Newer file without sidecar (an old cache) and an empty one are skipped.
    QFile bare(dir.path() + "/TX_A_2501010000.param");
    // 2501010000 is higher than the 2401010000 of the good file, so a lookup that went by the name
    // alone would choose this one.
    ASSERT_TRUE(bare.open(QIODevice::WriteOnly));
    bare.write("abc");
    bare.close();
    QFile empty(dir.path() + "/TX_A_2601010000.param");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QStringList rejected;
    EXPECT_EQ(path, findCachedParam(dir.path(), "TX", "A", &rejected));
    // The file without a sidecar is reported to the caller; the empty one is passed over without
    // an entry.
    EXPECT_EQ(QStringList{bare.fileName()}, rejected);
    // An empty UID finds nothing, even though a valid TX file is in the folder.
    EXPECT_TRUE(findCachedParam(dir.path(), "TX", "").isEmpty());
    EXPECT_TRUE(findCachedParam(dir.path(), "RX", "A").isEmpty());
}
