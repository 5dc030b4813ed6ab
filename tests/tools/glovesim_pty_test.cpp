// Runs the orvelle-glove-sim executable on a real pseudo-terminal and talks to it
// through its link with plain POSIX open()/termios, as a host without the
// program's own serial class would: pause, version query, stream, re-open, SIGTERM.
#include "GloveSimTestUtil.h"
#include "SampleWire.h"
#include "SimFrame.h"
#include "SimGloveProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>


using namespace orv::glovesim;
using namespace orv::glovesim::test;
using orv::testsupport::SimGloveProcess;
using orv::testsupport::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int openPort(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK makes
    // read() return at once, so the waiting is left to the poll() in readFor.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // Raw mode switches off echo, line editing and CR/LF translation. Without it the terminal
    // layer could alter binary samples or send them back to the glove.
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B921600);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    // write() may take only part of the bytes, so the loop goes on from where it stopped. A failed
    // assertion leaves this helper only; the calling test runs on.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GE(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Everything that arrives within `ms`; stops early once `enough` bytes came.
std::vector<std::uint8_t> readFor(int fd, int ms, std::size_t enough = SIZE_MAX)
{
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // The count is checked before each read, so up to one buffer more than `enough` can come back.
    // The 20 ms poll slices keep the overrun past the deadline small.
    while (Clock::now() < end && got.size() < enough) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void pauseStream(int fd)
{
    // Samples already waiting are dropped, the pause command goes out and gets 150 ms to act. The
    // last read then throws away what was still under way, so a reply read next is not buried in
    // samples.
    readFor(fd, 20);
    writeAll(fd, bytesOf("AT+STREAM_MODE=10001\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    readFor(fd, 120);
}

} // namespace

TEST(GloveSimPty, versionQueryStreamReopenAndSigterm)
{
    TempDir dir;
    const std::string link = dir.path() + "/glove-left";
    const std::string log = dir.path() + "/glove.log";
    SimGloveProcess sim;
    ASSERT_TRUE(sim.start({"--hand", "left", "--link", link, "--log", log}));
    // The simulator prints the link path, and waiting for that line keeps openPort from running
    // before the link exists.
    ASSERT_EQ(sim.readLine(), link);
    EXPECT_TRUE(fs::is_symlink(link));

    int fd = openPort(link);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Streaming since power-on.
    std::vector<orv::wire::SamplePacket> packets;
    orv::wire::SampleStreamDecoder dec;
    // Three packets' worth of bytes is asked for but one decoded packet is enough, which leaves
    // room for a read that begins inside a packet.
    dec.push(readFor(fd, 2000, 3 * orv::wire::kSamplePacketSize), packets);
    EXPECT_GE(packets.size(), 1u);

    pauseStream(fd);
    writeAll(fd, versionRequestBytes());
    // 266 bytes is the full reply frame, so the read ends as soon as it is in and uses the 3 s
    // only when something is missing.
    const auto reply = readFor(fd, 3000, 266);
    const auto f = firstGoodFrame(reply, kCmdVersionReply);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frameSize, 266u);
    EXPECT_EQ(f->payload[232], 0);   // left

    // Closing and re-opening the port keeps the glove alive (no EIO on its side).
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fd = openPort(link);
    ASSERT_GE(fd, 0);
    readFor(fd, 30);
    // The leading line break closes any partial line the simulator may hold. It must leave no
    // entry of its own, as the expected log below shows.
    writeAll(fd, bytesOf("\r\nAT+STREAM_MODE=10000\r\nAT+PC_STREAM=YES\r\n"));
    // Old samples are dropped so that the sequence check compares only packets read after the
    // re-opening.
    packets.clear();
    dec.reset();
    dec.push(readFor(fd, 3000, 30 * orv::wire::kSamplePacketSize), packets);
    EXPECT_GE(packets.size(), 25u);
    EXPECT_EQ(dec.crcErrors(), 0u);
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_GT(packets[i].sequence, packets[i - 1].sequence);
    ::close(fd);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // too, and a leftover link would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    std::ifstream in(log);
    std::vector<std::string> lines;
    // Cuts the first word and its space from each log line. A line without a space stays whole,
    // because npos + 1 wraps to 0.
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find(' ') + 1));
    const std::vector<std::string> expected = {"AT+STREAM_MODE=10001", "FRAME 1", "AT+STREAM_MODE=10000",
                                               "AT+PC_STREAM=YES"};
    EXPECT_EQ(lines, expected);
}

TEST(GloveSimPty, hostNotReading_getsOnlyWholeSamples)
{
    TempDir dir;
    const std::string link = dir.path() + "/glove";
    SimGloveProcess sim;
    // At 1000 samples a second, the 800 ms without reading below amount to about 800 samples.
    ASSERT_TRUE(sim.start({"--hand", "right", "--link", link, "--rate", "1000"}));
    ASSERT_EQ(sim.readLine(), link);
    const int fd = openPort(link);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));   // let the pty fill up
    std::vector<orv::wire::SamplePacket> packets;
    orv::wire::SampleStreamDecoder dec;
    dec.push(readFor(fd, 300), packets);
    ::close(fd);
    ASSERT_GT(packets.size(), 10u);
    // No skipped bytes means that samples were dropped whole: a half-written one would leave a
    // fragment for the decoder to step over.
    EXPECT_EQ(dec.skippedBytes(), 0u);
    EXPECT_EQ(dec.crcErrors(), 0u);
    bool gap = false;
    // A sequence of 41 followed by 42 is no gap, while 41 followed by 60 is. One jump anywhere is
    // enough.
    for (std::size_t i = 1; i < packets.size(); ++i)
        gap = gap || packets[i].sequence != packets[i - 1].sequence + 1;
    EXPECT_TRUE(gap) << "a full pty should have cost whole samples";
    sim.signal(SIGINT);
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(GloveSimPty, hangupFault_endsTheHostsInputAndRemovesTheLink)
{
    TempDir dir;
    const std::string link = dir.path() + "/glove";
    SimGloveProcess sim;
    ASSERT_TRUE(sim.start({"--hand", "right", "--link", link, "--fault-hangup-after", "0.3"}));
    ASSERT_EQ(sim.readLine(), link);
    const int fd = openPort(link);
    ASSERT_GE(fd, 0);
    bool ended = false;
    const auto end = Clock::now() + std::chrono::seconds(3);
    std::uint8_t buf[4096];
    while (!ended && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        // A hang-up can show as a poll flag or as a read that returns 0 or an error, so either one
        // ends the loop. Ordinary samples are read and thrown away.
        if (p.revents & (POLLHUP | POLLERR))
            ended = true;
        else if ((p.revents & POLLIN) && ::read(fd, buf, sizeof buf) <= 0)
            ended = true;
    }
    ::close(fd);
    EXPECT_TRUE(ended);
    // No signal is sent here: the simulator has to end by itself after the fault, and with status
    // 0.
    EXPECT_EQ(sim.waitExit(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(GloveSimPty, refusesToReplaceARegularFile_replacesAnOldLink)
{
    TempDir dir;
    const std::string file = dir.path() + "/data";
    std::ofstream(file) << "keep me";
    {
        SimGloveProcess sim;
        ASSERT_TRUE(sim.start({"--hand", "left", "--link", file}));
        EXPECT_EQ(sim.waitExit(), 1);
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");

    const std::string link = dir.path() + "/glove";
    // The target does not exist, so this is a dangling link such as an earlier run could leave
    // behind.
    fs::create_symlink("/nonexistent/old-pty", link);
    SimGloveProcess sim;
    ASSERT_TRUE(sim.start({"--hand", "left", "--link", link}));
    ASSERT_EQ(sim.readLine(), link);
    EXPECT_NE(fs::read_symlink(link), "/nonexistent/old-pty");
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(GloveSimPty, helpAndBadOptions)
{
    SimGloveProcess help;
    ASSERT_TRUE(help.start({"--help"}));
    // rfind with start position 0 can match only at the beginning, so the result 0 means the line
    // starts with the usage text.
    EXPECT_EQ(help.readLine().rfind("usage: orvelle-glove-sim", 0), 0u);
    EXPECT_EQ(help.waitExit(), 0);
    SimGloveProcess bad;
    ASSERT_TRUE(bad.start({"--hand", "both", "--link", "/tmp/x"}));
    // Status 2 marks a bad option, apart from the 1 for a link path that is already a regular
    // file.
    EXPECT_EQ(bad.waitExit(), 2);
}
