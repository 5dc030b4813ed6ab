// Starts orvelle-pico-sim as a child process for tests; the destructor ends it
// (SIGTERM, then SIGKILL) even when the test fails. Test main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::trackingtest {

class PicoSimProcess {
public:
    PicoSimProcess() = default;
    PicoSimProcess(const PicoSimProcess&) = delete;
    PicoSimProcess& operator=(const PicoSimProcess&) = delete;
    ~PicoSimProcess() { stop(); }

    bool start(const QStringList& args)
    {
        const QByteArray dir = qgetenv("ORV_BIN_DIR");
        std::vector<std::string> all = {dir.toStdString() + "/orvelle-pico-sim"};
        for (const QString& a : args)
            all.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& s : all)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        return posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace orv::trackingtest
