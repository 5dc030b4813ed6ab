// Drives the raw dump writer on its own thread against named pipes, which let
// a test hold the writer in its open or in a write for as long as it likes:
// a writer that does not end in time is let go with its own state, reports
// nothing more, frees itself once it ends and never touches the next dump.
#include "RawDumpWriter.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orv;

namespace {

// Log lines arrive on the writer threads.
struct LogLines {
    std::mutex mutex;
    QStringList lines;

    RawDumpWriter::Log sink()
    {
        return [this](const QString& text) {
            std::lock_guard lock(mutex);
            lines << text;
        };
    }
    QStringList copy()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// Everything until the writer closes its end.
QByteArray readToEnd(int fd)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            all.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return all;
}

bool waitExpired(const std::weak_ptr<RawDumpWriter>& weak, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!weak.expired()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(RawDumpWriter, writerStuckInWrite_isLetGoWithItsOwnState_nextDumpIsClean)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("stuck.bin");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    LogLines firstLog;
    std::shared_ptr<RawDumpWriter> first = RawDumpWriter::start(fifo, firstLog.sink());
    ASSERT_TRUE(first);
    // Far more than a pipe holds: the writer blocks in a write.
    QByteArray sent;
    for (int i = 0; i < 16; ++i) {
        const QByteArray chunk = pattern(32768, char(i));
        first->push(chunk.constData(), chunk.size());
        sent += chunk;
    }
    EXPECT_FALSE(first->stopAndWait(100)) << "the writer cannot finish while nobody reads";
    std::weak_ptr<RawDumpWriter> firstWeak = first;
    first.reset();
    EXPECT_FALSE(firstWeak.expired()) << "freed while its thread still runs";

    // The next dump starts from nothing of the first.
    LogLines secondLog;
    const QString path = dir.filePath("next.bin");
    std::shared_ptr<RawDumpWriter> second = RawDumpWriter::start(path, secondLog.sink());
    ASSERT_TRUE(second);
    second->push("hello", 5);
    EXPECT_TRUE(second->stopAndWait(5000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("hello"), file.readAll());
    EXPECT_EQ(QStringList{QStringLiteral("原始数据已保存: %1").arg(path)}, secondLog.copy());

    // Released, the first writer still drains its own queue, closes and frees itself.
    ASSERT_EQ(0, ::fcntl(reader, F_SETFL, 0));
    const QByteArray received = readToEnd(reader);
    ::close(reader);
    EXPECT_EQ(sent.size(), received.size());
    EXPECT_TRUE(received == sent) << "the stuck dump lost or mixed bytes";
    EXPECT_TRUE(waitExpired(firstWeak, 5000));
    EXPECT_TRUE(firstLog.copy().isEmpty()) << "a writer that was let go reports nothing";
}

TEST(RawDumpWriter, openThatDoesNotComplete_failsTheStartAndTheWriterEndsLater)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("noreader.bin");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));

    LogLines log;
    // Opening a pipe for writing waits for a reader: the open does not complete in time.
    EXPECT_FALSE(RawDumpWriter::start(fifo, log.sink(), 100));

    // A reader lets the abandoned open complete; the writer finds the dump
    // stopped, closes at once and reports nothing.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(readToEnd(reader).isEmpty());
    ::close(reader);
    EXPECT_TRUE(log.copy().isEmpty());
}

TEST(RawDumpWriter, unwritableFolder_failsTheStart)
{
    LogLines log;
    EXPECT_FALSE(RawDumpWriter::start(QStringLiteral("/nonexistent/orv/dump.bin"), log.sink()));
    EXPECT_TRUE(log.copy().isEmpty()) << "the caller reports the failure";
}
