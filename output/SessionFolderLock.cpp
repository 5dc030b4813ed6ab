/*
 * Holds an exclusive flock through an open descriptor of the folder, so closing that descriptor is
 * all it takes to release the lock.
 */
#include "SessionFolderLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orv {

SessionFolderLock::~SessionFolderLock()
{
    unlock();
}

bool SessionFolderLock::lock(const QString& dir, bool wait)
{
    // Drops a lock held earlier, so a failed call leaves the object holding nothing.
    unlock();
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void SessionFolderLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace orv
