/*
 * Creates a pseudo-terminal in raw mode and publishes its slave side through a symbolic link at a
 * path the caller chooses. open() configures the terminal before it makes the link, so whoever
 * follows the path finds it ready. hangUp() and the destructor take the link away first and close
 * the descriptors after that.
 */
#include "PtyLink.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orv::glovesim {
namespace {

std::string sysError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

PtyLink::~PtyLink()
{
    removeLink();
    closeAll();
}

bool PtyLink::open(const std::string& linkPath, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        closeAll();
        return false;
    };

    struct stat st {};
    // lstat() looks at the link itself, so even a dangling link passes while a real file or device
    // is refused.
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return fail(linkPath + " exists and is not a symbolic link; not replacing it");

    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0)
        return fail(sysError("posix_openpt"));
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(sysError("grantpt/unlockpt"));
    char name[PATH_MAX];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail(sysError("ptsname"));
    m_slavePath = name;

    // Held open for the whole session: on Linux, reads on the master fail with EIO once the last
    // slave descriptor closes.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0)
        return fail(sysError(std::string("open ") + name));
    termios tio {};
    if (::tcgetattr(m_slave, &tio) != 0)
        return fail(sysError("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B921600);
    ::cfsetospeed(&tio, B921600);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        return fail(sysError("tcsetattr"));
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    // Link under a temporary name, then rename over: the path never dangles
    // half-made and an old link is replaced in one step.
    const std::string tmp = linkPath + ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0)
        return fail(sysError("symlink " + linkPath));
    if (::rename(tmp.c_str(), linkPath.c_str()) != 0) {
        // Built before unlink(), which may overwrite errno.
        const std::string why = sysError("rename to " + linkPath);
        ::unlink(tmp.c_str());
        return fail(why);
    }
    m_linkPath = linkPath;
    return true;
}

void PtyLink::hangUp()
{
    removeLink();
    closeAll();
}

void PtyLink::removeLink()
{
    if (m_linkPath.empty())
        return;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    // Another process may have taken over the path since; its link points elsewhere and stays.
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slavePath)
        ::unlink(m_linkPath.c_str());
    m_linkPath.clear();
}

void PtyLink::closeAll()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // With -1 here a second call closes nothing.
    m_slave = m_master = -1;
}

} // namespace orv::glovesim
