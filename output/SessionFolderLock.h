// A lock on a session folder itself (flock on the folder): the BVH take that
// records into the folder holds it for its whole life, and finishing a killed
// take only touches a folder whose lock it gets, so it never meets a take that
// is still being written or just starting. Released at destruction or when the
// process ends. Any thread; one owner.
#pragma once

#include <QString>

namespace orv {

class SessionFolderLock {
public:
    SessionFolderLock() = default;
    ~SessionFolderLock();
    SessionFolderLock(const SessionFolderLock&) = delete;
    SessionFolderLock& operator=(const SessionFolderLock&) = delete;

    // Takes the lock, waiting for another holder when wait is set. True when held.
    bool lock(const QString& dir, bool wait);
    void unlock();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace orv
