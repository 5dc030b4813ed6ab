#include "RegularFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

std::FILE* openRegularFile(const QString& path, bool* outNotRegular)
{
    if (outNotRegular)
        *outNotRegular = false;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a FIFO's open returns at once; the type is then
    // checked on what was opened, not on the name.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EWOULDBLOCK) {
        // A regular file another holder has leased (a network share's lock):
        // wait for it like for a slow disk; the open's caller can give up on it.
        do {
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (outNotRegular)
            *outNotRegular = true;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, bool* outNotRegular)
{
    std::FILE* file = openRegularFile(path, outNotRegular);
    if (!file)
        return false;
    out->clear();
    char buf[65536];
    std::size_t n;
    while (out->size() < maxBytes && (n = std::fread(buf, 1, sizeof buf, file)) > 0)
        out->append(buf, qsizetype(std::min<qint64>(qint64(n), maxBytes - out->size())));
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace orv
