// Runs the whole program as a child process in its scripted mode under the
// offscreen platform: two simulated gloves on pseudo-terminals stream, the run
// stops and quits by itself, and its run log arrives on standard error; a
// missing port ends the run with a non-zero exit code and the error.
#include "../tools/GloveSimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace orv::glovesim::test;

namespace {

std::string orvellePath()
{
    if (const char* dir = std::getenv("ORV_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/orvelle";
    return (fs::read_symlink("/proc/self/exe").parent_path() / "../../bin/orvelle").string();
}

struct RunResult {
    int exitCode = -1;   // -1: did not end in time (killed)
    std::string err;
};

// Starts orvelle with the current environment plus extra, collects standard
// error until it ends; kills it when it runs far past its schedule.
RunResult runOrvelle(const std::map<std::string, std::string>& extra, int timeoutMs)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!extra.count(name) && name.rfind("ORV_AUTO_", 0) != 0)
            envStrings.push_back(entry);
    }
    for (const auto& [k, v] : extra)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int errPipe[2];
    if (::pipe(errPipe) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string path = orvellePath();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(errPipe[1]);
    RunResult result;
    if (rc != 0) {
        ::close(errPipe[0]);
        return result;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = true;
    while (open && Clock::now() < end) {
        pollfd p{errPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n <= 0)
            open = false;
        else
            result.err.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    if (open) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.exitCode = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    ::close(errPipe[0]);
    return result;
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
    SimProcess left, right;
    const std::string leftLink = tmp.path() + "/left";
    const std::string rightLink = tmp.path() + "/right";
    ASSERT_TRUE(left.start({"--hand", "left", "--link", leftLink}));
    ASSERT_TRUE(right.start({"--hand", "right", "--link", rightLink}));
    ASSERT_EQ(left.firstLine(), leftLink);
    ASSERT_EQ(right.firstLine(), rightLink);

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

TEST(ScriptedRunTest, exitCodes_tellFineLostGloveAndFailedLogin)
{
    const struct {
        const char* name;
        std::vector<std::string> rightSimFlags;
        const char* user;
        int exitCode;
        const char* said;   // in the run log ("" nothing)
    } cases[] = {
        {"both gloves fine", {}, "tester", 0, ""},
        {"right glove lost", {"--fault-hangup-after", "5"}, "tester", 3, "会话中手套断开"},
        {"login failed", {}, "bad/name", 2, "ORV_AUTO login failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        SimProcess left, right;
        const std::string leftLink = tmp.path() + "/left";
        const std::string rightLink = tmp.path() + "/right";
        std::vector<std::string> rightArgs{"--hand", "right", "--link", rightLink};
        rightArgs.insert(rightArgs.end(), c.rightSimFlags.begin(), c.rightSimFlags.end());
        ASSERT_TRUE(left.start({"--hand", "left", "--link", leftLink}));
        ASSERT_TRUE(right.start(rightArgs));
        ASSERT_EQ(left.firstLine(), leftLink);
        ASSERT_EQ(right.firstLine(), rightLink);
        auto env = baseEnv(tmp);
        env["ORV_EXTRA_PORTS"] = leftLink + ":" + rightLink;
        env["ORV_AUTO_LEFT"] = leftLink;
        env["ORV_AUTO_RIGHT"] = rightLink;
        env["ORV_AUTO_SECONDS"] = "6";   // the hang-up comes in the middle of the session
        env["ORV_AUTO_USER"] = c.user;
        const RunResult r = runOrvelle(env, 60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
    }
}

TEST(ScriptedRunTest, missingPort_quitsNonZeroWithTheError)
{
    TempDir tmp;
    auto env = baseEnv(tmp);
    env["ORV_AUTO_COM"] = tmp.path() + "/no-such-port";
    env["ORV_AUTO_SECONDS"] = "2";   // long enough for the worker to report
    const RunResult r = runOrvelle(env, 60000);
    EXPECT_NE(r.exitCode, 0) << r.err;
    EXPECT_NE(r.exitCode, -1) << "did not quit: " << r.err;
    EXPECT_NE(r.err.find("[err]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-such-port"), std::string::npos) << r.err;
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
