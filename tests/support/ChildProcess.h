// A program started by a test as a child process, with its standard output
// read line by line; ended (with anything it started) when the object goes,
// and by the kernel when the test process dies first. Used on one test thread,
// which must outlive the child: the kernel's parent-death signal follows the
// starting thread, so start children from the test's main thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Which of the child's outputs readLine()/readToEnd() see; the other one
    // goes where the test's goes.
    enum class Capture { Stdout, Stderr, Both };

    // Starts program with args; env replaces the environment when not empty.
    // Standard input reads /dev/null.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, Capture capture = Capture::Stdout);

    // The next output line, or empty when the child ended or said nothing in time.
    std::string readLine(int timeoutMs = 5000);
    // Everything the child writes until it closes its output or timeoutMs pass;
    // false on time-out.
    bool readToEnd(std::string& out, int timeoutMs);

    // Exit code (128 + signal when killed), -1 when it did not end in time.
    int waitExit(int timeoutMs = 5000);
    void signal(int sig);
    // SIGTERM to the child's process group, SIGKILL after a short grace.
    void stop();
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
};

// A program built beside the tests: $ORV_BIN_DIR/name, else bin/ of this build.
std::string builtProgram(const std::string& name);

} // namespace orv::testsupport
