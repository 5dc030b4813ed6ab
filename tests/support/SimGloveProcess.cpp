// Starts orvelle-glove-sim from the build's bin folder.
#include "SimGloveProcess.h"

namespace orv::testsupport {

// Runs the simulator through the child process and, for a link start, reports success only once
// the simulator has printed exactly that link path.
bool SimGloveProcess::start(const std::vector<std::string>& args)
{
    return m_child.start(builtProgram("orvelle-glove-sim"), args);
}

bool SimGloveProcess::startOnLink(const std::string& hand, const std::string& link,
                                  const std::vector<std::string>& extra, int timeoutMs)
{
    std::vector<std::string> args = {"--hand", hand, "--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed start skips the read, so no time-out is spent on it.
    return start(args) && readLine(timeoutMs) == link;
}

} // namespace orv::testsupport
