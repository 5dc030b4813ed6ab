// Settings (XDG config) and data root of a test in one temporary folder, put
// into the environment while the object lives. QSettings fixes its folders at
// first use, so a program whose tests touch QSettings takes forProcess()
// before anything else runs. Test thread.
#pragma once

#include "EnvGuard.h"

#include <QString>
#include <QTemporaryDir>

namespace orv::testsupport {

class IsolatedFolders {
public:
    IsolatedFolders();
    IsolatedFolders(const IsolatedFolders&) = delete;
    IsolatedFolders& operator=(const IsolatedFolders&) = delete;

    // One set for the whole test program, made on first call and never undone.
    static IsolatedFolders& forProcess();

    QString root() const { return m_dir.path(); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    QString configDirs() const { return root() + QStringLiteral("/sysconfig"); }
    QString dataRoot() const { return root() + QStringLiteral("/data"); }

    // The program's organisation and the given application name, so the next
    // QSettings is a file of its own in configHome(), emptied.
    void useFreshSettings(const QString& appName);

private:
    QTemporaryDir m_dir;
    EnvGuard m_env;
};

} // namespace orv::testsupport
