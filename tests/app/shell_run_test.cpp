// Runs the whole program as a child process in its scripted mode under the
// offscreen platform: two simulated gloves on pseudo-terminals stream, the run
// stops and quits by itself, and its run log arrives on standard error; a
// missing port ends the run with a non-zero exit code and the error.
#include "ChildProcess.h"
#include "SimGloveProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

using namespace orv::testsupport;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exitCode = -1;   // -1: did not end in time (killed)
    std::string err;
};

// Starts orvelle with the current environment plus extra, collects standard
// error until it ends; kills it when it runs far past its schedule. With a
// file size cap (in the shell's ulimit blocks) every file the program writes
// stops growing there; the signal such a write raises keeps its default
// action, so the program itself must turn it into a failed write (EFBIG).
RunResult runOrvelle(const std::map<std::string, std::string>& extra, int timeoutMs, int fileSizeCapBlocks = 0)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!extra.count(name) && name.rfind("ORV_AUTO_", 0) != 0)
            env.push_back(entry);
    }
    for (const auto& [k, v] : extra)
        env.push_back(k + "=" + v);
    ChildProcess orvelle;
    RunResult result;
    const bool started = fileSizeCapBlocks > 0
        ? orvelle.start("/bin/sh",
                        {"-c", "trap - XFSZ; ulimit -f " + std::to_string(fileSizeCapBlocks) + " && exec \"$0\"",
                         builtProgram("orvelle")},
                        env, ChildProcess::Capture::Stderr)
        : orvelle.start(builtProgram("orvelle"), {}, env, ChildProcess::Capture::Stderr);
    if (!started)
        return result;
    if (orvelle.readToEnd(result.err, timeoutMs))
        result.exitCode = orvelle.waitExit(timeoutMs);
    return result;   // a run past its time ends with the ChildProcess
}

std::map<std::string, std::string> baseEnv(const TempDir& tmp)
{
    fs::create_directories(tmp.path() + "/config");
    fs::create_directories(tmp.path() + "/data");
    return {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_CONFIG_HOME", tmp.path() + "/config"},
        {"XDG_CONFIG_DIRS", tmp.path() + "/config-sys"},
        {"ORVELLE_DATA_ROOT", tmp.path() + "/data"},
        {"ORV_AUTO_USER", "tester"},
    };
}

} // namespace

TEST(ScriptedRunTest, twoSimulatedGloves_streamStopAndQuitWithZero)
{
    TempDir tmp;
    SimGloveProcess left, right;
    const std::string leftLink = tmp.path() + "/left";
    const std::string rightLink = tmp.path() + "/right";
    ASSERT_TRUE(left.startOnLink("left", leftLink));
    ASSERT_TRUE(right.startOnLink("right", rightLink));

    auto env = baseEnv(tmp);
    env["ORV_EXTRA_PORTS"] = leftLink + ":" + rightLink;
    env["ORV_AUTO_LEFT"] = leftLink;
    env["ORV_AUTO_RIGHT"] = rightLink;
    env["ORV_AUTO_SECONDS"] = "3";
    const RunResult r = runOrvelle(env, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("已识别手型：端口1=左手，端口2=右手"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("streamingStarted → 状态=运行中"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopSession()"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[err]"), std::string::npos) << r.err;
    // The settings file written by the run is owner-only.
    const fs::path conf = fs::path(tmp.path()) / "config/Velantro/new_orvelle.conf";
    ASSERT_TRUE(fs::exists(conf));
    const auto perms = fs::status(conf).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// Lines in a file (its line ends), -1 when it cannot be read.
static long lineCount(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    return long(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(ScriptedRunTest, exitCodes_tellFineLostGloveFailedRecordingAndFailedLogin)
{
    const struct {
        const char* name;
        std::vector<std::string> rightSimFlags;
        const char* user;
        int fileSizeCapBlocks;   // 0: none; else the recording fills it
        const char* seconds;     // ORV_AUTO_SECONDS
        int exitCode;
        const char* said;   // in the run log ("" nothing)
    } cases[] = {
        {"both gloves fine", {}, "tester", 0, "6", 0, ""},
        // The hang-up counts from the right glove's stream start, which a
        // loaded (sanitizer) run can put several seconds into the session;
        // the longer session keeps it in the middle.
        {"right glove lost", {"--fault-hangup-streaming", "1"}, "tester", 0, "12", 3, "会话中手套断开"},
        // 200 blocks: 100 KiB for dash, 200 KiB for bash; a second of the
        // take needs more.
        {"recording failed", {}, "tester", 200, "6", 4, "CSV 录制失败: 写入"},
        {"login failed", {}, "bad/name", 0, "6", 2, "ORV_AUTO login failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        SimGloveProcess left, right;
        const std::string leftLink = tmp.path() + "/left";
        const std::string rightLink = tmp.path() + "/right";
        ASSERT_TRUE(left.startOnLink("left", leftLink));
        ASSERT_TRUE(right.startOnLink("right", rightLink, c.rightSimFlags));
        auto env = baseEnv(tmp);
        env["ORV_EXTRA_PORTS"] = leftLink + ":" + rightLink;
        env["ORV_AUTO_LEFT"] = leftLink;
        env["ORV_AUTO_RIGHT"] = rightLink;
        env["ORV_AUTO_SECONDS"] = c.seconds;
        env["ORV_AUTO_USER"] = c.user;
        const std::string storage = tmp.path() + "/rec";
        if (c.fileSizeCapBlocks > 0) {
            env["ORV_AUTO_RECORD"] = "1";
            env["ORV_AUTO_STORAGE"] = storage;
        }
        const RunResult r = runOrvelle(env, 60000, c.fileSizeCapBlocks);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        if (c.fileSizeCapBlocks > 0) {
            // The failed take still holds rows, the same number in each file.
            std::vector<fs::path> takes;
            for (const auto& e : fs::directory_iterator(storage))
                takes.push_back(e.path());
            ASSERT_EQ(takes.size(), 1u) << r.err;
            const long rows = lineCount(takes[0] / "joints_position.csv");
            EXPECT_GT(rows, 1) << r.err;
            EXPECT_EQ(lineCount(takes[0] / "joints_orientation.csv"), rows);
            EXPECT_EQ(lineCount(takes[0] / "tips_trajectory.csv"), rows);
        }
    }
}

TEST(ScriptedRunTest, streamStall_countsAsALostGloveOnlyWhenItNeverReturns)
{
    const struct {
        const char* name;
        std::vector<std::string> simFlags;
        int exitCode;
        bool failedLine;   // "...数据流中断，至会话结束未恢复" on standard error
    } cases[] = {
        {"stall that recovers", {"--fault-stall-after", "1", "--fault-stall-for", "1.5"}, 0, false},
        {"stall that never ends", {"--fault-stall-after", "1"}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        SimGloveProcess glove;
        const std::string link = tmp.path() + "/right";
        ASSERT_TRUE(glove.startOnLink("right", link, c.simFlags));
        auto env = baseEnv(tmp);
        env["ORV_EXTRA_PORTS"] = link;
        env["ORV_AUTO_RIGHT"] = link;
        env["ORV_AUTO_SECONDS"] = "8";   // the stall's end well before the stop, also on a slow machine
        const RunResult r = runOrvelle(env, 60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("[R] 数据流中断"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[R] 数据流恢复") != std::string::npos, !c.failedLine) << r.err;
        EXPECT_EQ(r.err.find("ORV_AUTO session failed: [R] 数据流中断，至会话结束未恢复") != std::string::npos,
                  c.failedLine)
            << r.err;
    }
}

TEST(ScriptedRunTest, missingPort_quitsWithOneAndLeavesNoRecordingFolder)
{
    TempDir tmp;
    auto env = baseEnv(tmp);
    env["ORV_AUTO_COM"] = tmp.path() + "/no-such-port";
    env["ORV_AUTO_SECONDS"] = "3";   // the recording starts before the stop
    const std::string storage = tmp.path() + "/rec";
    env["ORV_AUTO_RECORD"] = "1";
    env["ORV_AUTO_STORAGE"] = storage;
    const RunResult r = runOrvelle(env, 60000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[err]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-such-port"), std::string::npos) << r.err;
    // No frame came: the recording left no folder behind.
    EXPECT_NE(r.err.find("CSV 录制已开始"), std::string::npos) << r.err;
    EXPECT_TRUE(!fs::exists(storage) || fs::is_empty(storage)) << r.err;
}

TEST(ScriptedRunTest, badUserName_quitsAtOnceWithLoginError)
{
    TempDir tmp;
    auto env = baseEnv(tmp);
    env["ORV_AUTO_COM"] = tmp.path() + "/unused";
    env["ORV_AUTO_USER"] = "bad/name";
    const RunResult r = runOrvelle(env, 60000);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("ORV_AUTO login failed"), std::string::npos) << r.err;
}
