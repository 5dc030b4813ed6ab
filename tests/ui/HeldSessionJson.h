// A session folder whose session.json is turned into a pipe that the test
// holds shut: opening the session then waits on it, as on a slow disk, until
// the test releases the manifest. GUI thread of the window tests.
#pragma once

#include "Wait.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::uitest {

// session.json turned into a pipe: the open waits on it until release().
struct HeldSessionJson {
    explicit HeldSessionJson(const QString& dir) : path(QDir(dir).filePath(QStringLiteral("session.json")))
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            json = f.readAll();
        f.close();
        QFile::remove(path);
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~HeldSessionJson() { release(); }
    // Lets a waiting open read the manifest; false when nobody waited.
    bool release()
    {
        if (released)
            return true;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const bool ok = ::write(fd, json.constData(), size_t(json.size())) == json.size();
                ::close(fd);
                released = true;
                return ok;
            }
            testsupport::spinFor(10);
        }
        return false;
    }
    QString path;
    QByteArray json;
    bool made = false;
    bool released = false;
};

} // namespace orv::uitest
