// XDG config home and dirs plus the program's data root under one temporary
// folder.
#include "IsolatedFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdlib>

namespace orv::testsupport {

IsolatedFolders::IsolatedFolders()
{
    QDir().mkpath(configHome());
    QDir().mkpath(dataRoot());
    m_env.set("XDG_CONFIG_HOME", configHome().toUtf8());
    m_env.set("XDG_CONFIG_DIRS", configDirs().toUtf8());
    m_env.set("ORVELLE_DATA_ROOT", dataRoot().toUtf8());
}

void IsolatedFolders::useFreshSettings(const QString& appName)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationName(appName);
    QSettings().clear();
}

IsolatedFolders& IsolatedFolders::forProcess()
{
    // Never destroyed, so exit handlers that still write settings find their
    // folders; the folder itself goes at exit, so no run leaves one behind.
    static IsolatedFolders* folders = [] {
        auto* f = new IsolatedFolders;
        std::atexit([] { QDir(forProcess().root()).removeRecursively(); });
        return f;
    }();
    return *folders;
}

} // namespace orv::testsupport
