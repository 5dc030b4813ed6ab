// Starts orvelle-glove-sim as a child process for tests and waits for its link
// line, its exit code and its end; kills it if a test leaves it running.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::glovesim::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ORV_BIN_DIR, else the build's bin folder beside tests/bin.
inline std::string simPath()
{
    if (const char* dir = std::getenv("ORV_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/orvelle-glove-sim";
    return (fs::read_symlink("/proc/self/exe").parent_path() / "../../bin/orvelle-glove-sim").string();
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/glovesim-pty-XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The simulator as a child process; its stdout line is the link path.
class SimProcess {
public:
    bool start(const std::vector<std::string>& args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> all = {simPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        m_out = out[0];
        return rc == 0;
    }

    // The first stdout line, or empty when the simulator ended or said nothing in time.
    std::string firstLine(int timeoutMs = 5000)
    {
        std::string line;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (::read(m_out, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    // Exit code after the signal (or on its own), -1 when it did not end in time.
    int waitExit(int timeoutMs = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void signal(int sig) { ::kill(m_pid, sig); }

    ~SimProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};


} // namespace orv::glovesim::test
