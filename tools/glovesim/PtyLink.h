// The simulated glove's pseudo-terminal: master for the simulator, a raw-mode
// slave that stays open here (so the master never sees a hang-up while the host
// closes and re-opens the port), and a symbolic link to the slave. Main thread.
#pragma once

#include <string>

namespace orv::glovesim {

class PtyLink {
public:
    PtyLink() = default;
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;
    ~PtyLink();

    // Opens the pty and points linkPath at its slave; replaces an existing
    // symbolic link, refuses any other file. False with a reason.
    bool open(const std::string& linkPath, std::string* error);

    int masterFd() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }

    // Hangs up: the host's reads end, the link goes away.
    void hangUp();
    // Removes the link when it still points at this pty.
    void removeLink();

private:
    void closeAll();

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

} // namespace orv::glovesim
