#include "ProfileFileLock.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRecursiveMutex>

#include <map>
#include <memory>

namespace orv {

namespace {

// One mutex per profile file ever touched (two per user and hand at most);
// entries stay for the process lifetime so a held pointer never dangles.
QRecursiveMutex* mutexFor(const QString& path)
{
    static QMutex registryMutex;
    static std::map<QString, std::unique_ptr<QRecursiveMutex>> registry;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&registryMutex);
    std::unique_ptr<QRecursiveMutex>& slot = registry[key];
    if (!slot)
        slot = std::make_unique<QRecursiveMutex>();
    return slot.get();
}

} // namespace

ProfileFileLock::ProfileFileLock(const QString& path)
    : m_mutex(mutexFor(path))
{
    m_mutex->lock();
}

ProfileFileLock::~ProfileFileLock()
{
    m_mutex->unlock();
}

} // namespace orv
