// Child processes for tests: fork, then in the child its own process group, a
// parent-death SIGKILL and exec, so no child outlives a test that crashes, is
// aborted by a sanitizer or is killed by the test runner.
#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand because POSIX leaves that to the program; start() passes it on when the caller
// gives no environment.
extern char** environ;

namespace orv::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated array execve() expects; two strings give three entries. The pointers
// refer to the strings' own storage, so the vector must outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string builtProgram(const std::string& name)
{
    if (const char* dir = std::getenv("ORV_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/" + name;
    namespace fs = std::filesystem;
    // The link names the running executable, so the lookup does not depend on the working
    // directory.
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    // Benchmarks live in build/bin beside the programs, tests in build/tests/bin.
    std::error_code ec;
    // The error_code overload makes a failed lookup return false instead of throwing, so the
    // search goes on to the other directory.
    if (fs::is_regular_file(here / name, ec))
        return (here / name).string();
    return (here / "../../bin" / name).string();
}

ChildProcess::~ChildProcess()
{
    stop();
}

// True means the fork worked, not that the program ran: if exec fails, the child exits with 127,
// which waitExit() reports.
bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, Capture capture)
{
    if (m_pid > 0)
        return false;
    // All strings and pointer arrays are built before the fork, because allocating memory in the
    // child is not async-signal-safe.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = env;
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    char** childEnv = env.empty() ? environ : envp.data();

    int out[2];
    // Close-on-exec keeps the original pipe ends out of the started program. The copies made by
    // dup2() lack the flag and survive exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);   // the test died before the signal was armed
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        // With Capture::Both this test and the next both hold, so the two outputs share one pipe
        // in the order written.
        if (capture != Capture::Stderr)
            ::dup2(out[1], STDOUT_FILENO);
        if (capture != Capture::Stdout)
            ::dup2(out[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), childEnv);
        ::_exit(127);
    }
    ::setpgid(pid, pid);   // either side may win; both ask for the same group
    ::close(out[1]);
    m_pid = pid;
    // The parent keeps just the read end. Had it kept its write end open, reads would never report
    // the end of the output.
    m_out = out[0];
    m_pending.clear();
    return true;
}

std::string ChildProcess::readLine(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a line already received is
        // returned even with a time-out of 0.
        if (const auto nl = m_pending.find('\n'); nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || m_out < 0)
            return {};
        pollfd p{m_out, POLLIN, 0};
        // Waits in slices of at most 50 ms; a time-out or an interrupted poll() goes back to the
        // deadline check.
        if (::poll(&p, 1, int(std::min<long long>(left, 50))) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        // An unfinished last line stays in m_pending, where readToEnd() picks it up.
        if (n <= 0)
            return {};
        m_pending.append(buf, std::size_t(n));
    }
}

bool ChildProcess::readToEnd(std::string& out, int timeoutMs)
{
    // Starts with what readLine() had read but not returned, so mixing the two calls loses no
    // output.
    out = std::move(m_pending);
    m_pending.clear();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_out >= 0 && Clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        // The end comes when the last holder of the write end closes it, which may be a process
        // the child started.
        if (n <= 0)
            return true;
        out.append(buf, std::size_t(n));
    }
    return false;
}

int ChildProcess::waitExit(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the id can be reused by the system, so it is forgotten here to keep
            // signal() and stop() from hitting a stranger.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The child is left running on a time-out, so the caller can wait again or call stop().
        if (Clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reaches the child alone, unlike stop(), which signals the whole group.
void ChildProcess::signal(int sig)
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

void ChildProcess::stop()
{
    if (m_pid > 0) {
        // The leader stays a zombie (not reaped) until the group is killed, so
        // its id cannot have passed to another process group meanwhile.
        const pid_t group = m_pid;
        ::kill(-group, SIGTERM);
        // The grace period follows the leader alone: once it ends, the rest of the group is killed
        // without further waiting.
        const auto end = Clock::now() + std::chrono::seconds(2);
        siginfo_t info{};
        while (Clock::now() < end) {
            // With WNOHANG, waitid() also returns 0 when nothing has ended, so a cleared si_pid
            // tells the two apart. WNOWAIT leaves the zombie in place.
            info.si_pid = 0;
            if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == m_pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-group, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Kept apart from the process check, since the pipe is still open after waitExit() has reaped
    // the child.
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
}

} // namespace orv::testsupport
