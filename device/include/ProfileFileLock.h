// Process-wide lock of one calibration profile file, so that a read-modify-write
// of the file (heading trim save, bone-length edit, calibration result, legacy
// conversion) never interleaves with another one from a different thread.
// Any thread; recursive, so a holder may call the store's own locked functions.
#pragma once

#include <QString>

class QRecursiveMutex;

namespace orv {

class ProfileFileLock {
public:
    // Locks the mutex of the file's absolute, cleaned path until destruction.
    explicit ProfileFileLock(const QString& path);
    ~ProfileFileLock();

    ProfileFileLock(const ProfileFileLock&) = delete;
    ProfileFileLock& operator=(const ProfileFileLock&) = delete;

private:
    QRecursiveMutex* m_mutex;
};

} // namespace orv
