// A session folder whose session.json the test holds under a write lease (as
// a network share's lock would): opening the session then waits on it, as on
// a slow disk, until the test releases the manifest. GUI thread of the
// window and playback tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::testsupport {

// session.json leased: the open waits on it until release().
struct HeldSessionJson {
    explicit HeldSessionJson(const QString& dir) : path(QDir(dir).filePath(QStringLiteral("session.json")))
    {
        // The lease holder is told of a waiting reader by SIGIO.
        std::signal(SIGIO, SIG_IGN);
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        made = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~HeldSessionJson() { release(); }
    // Lets a waiting open read the manifest.
    bool release()
    {
        if (fd < 0)
            return released;
        released = ::fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
        ::close(fd);
        fd = -1;
        return released;
    }
    int fd = -1;
    QString path;
    bool made = false;
    bool released = false;
};

} // namespace orv::testsupport
