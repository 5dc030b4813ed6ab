// Files replaced whole through the shared save helper, on a disk that is
// full for them: a per-process file size cap makes every write past it fail
// (EFBIG), as ENOSPC would. Each saver must say it failed and leave the old
// file as it was, however small the new file is.
#include "AtomicFileWrite.h"
#include "CalibCaptureItem.h"
#include "ParamCache.h"
#include "TakeArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace orv;

namespace {

// Writes past bytes fail with EFBIG until the end of the scope.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(AtomicFileWrite, fullDisk_failsAtTheWriteAndKeepsTheOldFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("session.json"));
    writeFile(path, "old and whole");
    // Small enough to sit in the file's write buffer until the commit.
    const QByteArray bytes(600, 'n');
    QString why;
    SaveStep step = SaveStep::Check;
    {
        FileSizeCap cap(100);
        ASSERT_TRUE(cap.active());
        EXPECT_FALSE(saveFileAtomically(path, bytes, &why, &step));
    }
    EXPECT_EQ(step, SaveStep::Write);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("old and whole"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("session.json")});

    ASSERT_TRUE(saveFileAtomically(path, bytes, &why, &step)) << why.toStdString();
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_FALSE(saveFileAtomically(tmp.filePath(QStringLiteral("no/such/folder/x")), bytes, &why, &step));
    EXPECT_EQ(step, SaveStep::Open);
}

TEST(AtomicFileWrite, everySaverOnAFullDisk_saysSoAndKeepsTheOldFile_table)
{
    QTemporaryDir tmp;
    CalibCaptureItem item{};
    item.coil_valid[0] = 1;
    ParamBlob blob;
    blob.data = QByteArray(900, '\x5a');
    blob.dataSize = quint32(blob.data.size());
    const struct {
        const char* name;
        const char* file;
        std::function<bool(const QString& path, QString* error)> save;
    } cases[] = {
        {"take archive", "flat.npz",
         [&](const QString& p, QString* e) { return writeTakeNpz(p, QStringLiteral("left"), QStringLiteral("flat"), {item}, e); }},
        {"glove parameters", "TX_A_1.param",
         [&](const QString& p, QString* e) {
             return saveParamFile(QFileInfo(p).absolutePath(), QFileInfo(p).fileName(), blob, nullptr, e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QLatin1String(c.file));
        writeFile(path, "old and whole");
        QString error;
        {
            FileSizeCap cap(64);
            ASSERT_TRUE(cap.active());
            EXPECT_FALSE(c.save(path, &error));
        }
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("old and whole"));
        ASSERT_TRUE(c.save(path, &error)) << error.toStdString();
        EXPECT_GT(readAll(path).size(), 64);
    }
}
