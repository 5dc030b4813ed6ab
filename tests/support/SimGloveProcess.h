// The simulated glove (orvelle-glove-sim) as a child process of a test: it
// opens a pseudo-terminal, links a path to it and prints the path once the
// link is there. Ends with the object and with a test process that dies.
// Started from the test's main thread (see ChildProcess).
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace orv::testsupport {

class SimGloveProcess {
public:
    // The simulator with any command line; false when it could not be run.
    bool start(const std::vector<std::string>& args);
    // --hand hand --link link plus extra, and waits until the link is there.
    bool startOnLink(const std::string& hand, const std::string& link, const std::vector<std::string>& extra = {},
                     int timeoutMs = 10000);

    // The next line the simulator prints; empty when it ended or said nothing in time.
    std::string readLine(int timeoutMs = 5000) { return m_child.readLine(timeoutMs); }
    int waitExit(int timeoutMs = 5000) { return m_child.waitExit(timeoutMs); }
    void signal(int sig) { m_child.signal(sig); }
    void stop() { m_child.stop(); }

private:
    ChildProcess m_child;
};

} // namespace orv::testsupport
