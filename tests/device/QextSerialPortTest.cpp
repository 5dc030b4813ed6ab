// Drives QextSerialPort over real pseudo-terminals: the port opens the slave
// side as a glove's tty, the test plays the glove on the master side. Events
// run in a QCoreApplication event loop, bounded by single-shot timers.
#include "QextSerialEnumerator.h"
#include "QextSerialPort.h"
#include "SerialTermios.h"
#include "TestApp.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orv::testsupport;

namespace {

// The master side of a pseudo-terminal; slavePath is what the port opens.
class Pty {
public:
    // Any failing step leaves the slave path empty, which valid() reports and the fixture checks
    // before a test body runs. O_NOCTTY keeps the terminal from becoming the test process's
    // controlling terminal.
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
        // Non-blocking mode makes a full or empty line return at once, so a fault shows up as a
        // failed check and not as a hung test.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { closeMaster(); }

    bool valid() const { return m_master >= 0 && !m_slavePath.isEmpty(); }
    int master() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    // Tests call this to hang up the slave side. Resetting the descriptor lets the destructor call
    // it again without closing an unrelated file that has since been given the same number.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void write(const QByteArray& bytes) { ASSERT_EQ(::write(m_master, bytes.constData(), bytes.size()), bytes.size()); }

    // Reads until `count` bytes arrived or a second passed.
    QByteArray read(int count)
    {
        // The result can be shorter than count after the deadline, or longer, because each read
        // takes up to 256 bytes. Callers therefore compare the content and do not rely on the
        // length.
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Polling in 50 ms slices lets the loop look at the deadline again while the line is
            // silent.
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
        return got;
    }

private:
    int m_master = -1;
    QString m_slavePath;
};

// Waits with the event loop stopped, so the port's notifier cannot run.
bool waitWithoutEvents(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The condition is evaluated once more after the loop, so it must be repeatable and must not
    // consume what it looks at.
    return done();
}

// Opens a port on the pty's slave as the hand worker does.
void openLikeWorker(QextSerialPort& port, int baud)
{
    port.setBaudRate(baud);
    port.setDataBits(8);
    port.setParity(0);
    // Stop bits are a code and not a count: in the settings table below 1 stands for 1.5 and 2 for
    // two.
    port.setStopBits(0);
    port.setFlowControl(0);
    port.setTimeout(-1);
    // A failure returns from this helper only, and the test then continues with a closed port.
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
}

// Makes the protected readData() callable, so a test sees its raw return values, 0 for nothing
// queued and -1 for a failed line, without QIODevice::read() in between.
class ReadProbe : public QextSerialPort {
public:
    using QextSerialPort::QextSerialPort;
    using QextSerialPort::readData;
};

// User plus system time of the calling thread alone, so other threads cannot disturb the
// measurement. For example 1 s and 250000 µs give 1.25.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A Qt message handler is a plain function and cannot capture a local list, so the list is reached
// through this pointer. Null means nothing is collected.
QStringList* g_warnings = nullptr;

// Messages are not passed on to the previous handler, so other output stays silent while this one
// is installed.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtWarningMsg && g_warnings)
        g_warnings->append(msg);
}

class SerialPort : public ::testing::Test {
protected:
    // The application has to exist before a port opens, because socket notifiers need the thread's
    // event dispatcher. A failed ASSERT in SetUp() makes gtest skip the test body.
    void SetUp() override
    {
        coreApp();
        ASSERT_TRUE(pty.valid());
    }
    // As a fixture member the pty outlives the ports, which are locals of the test bodies, so a
    // line hangs up only where a test closes the master itself.
    Pty pty;
};

} // namespace

TEST(QextSerialPortNames, devicePath_mapsBareNamesUnderDev)
{
    // Only a name without any slash gets the /dev/ prefix. "pts/3" has one and stays relative, and
    // "COM3" gets no special treatment.
    EXPECT_EQ(QextSerialEnumerator::devicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(QextSerialEnumerator::devicePath("/tmp/orv-left"), "/tmp/orv-left");
    EXPECT_EQ(QextSerialEnumerator::devicePath("pts/3"), "pts/3");
    EXPECT_EQ(QextSerialEnumerator::devicePath("COM3"), "/dev/COM3");
}

TEST_F(SerialPort, openByPath_appliesAnyBaudRate)
{
    QextSerialPort port(pty.slavePath(), QextSerialPort::EventDriven);
    openLikeWorker(port, 921600);
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(port.isSequential());
    EXPECT_EQ(port.baudRate(), 921600);

    // The master reports the slave's line settings.
    int reported = 0;
    // The check is skipped where the rate cannot be read back from the master, so the port's own
    // baudRate() is tested separately.
    if (orv::serialio::readLineBaud(pty.master(), &reported)) {
        EXPECT_EQ(reported, 921600);
    }

    port.setBaudRate(1234567);  // not a standard rate; applied at once while open
    EXPECT_EQ(port.baudRate(), 1234567);
    if (orv::serialio::readLineBaud(pty.master(), &reported)) {
        EXPECT_EQ(reported, 1234567);
    }
}

TEST_F(SerialPort, secondOpener_isRefusedWithClearError)
{
    QextSerialPort first(pty.slavePath());
    openLikeWorker(first, 921600);

    QextSerialPort second(pty.slavePath());
    EXPECT_FALSE(second.open(QIODevice::ReadWrite));
    EXPECT_FALSE(second.isOpen());
    // The expected text means "in use".
    EXPECT_TRUE(second.errorString().contains("占用")) << second.errorString().toStdString();

    first.close();
    // The refused attempt must leave the second object usable, and close() must give up the first
    // one's claim on the device.
    EXPECT_TRUE(second.open(QIODevice::ReadWrite)) << second.errorString().toStdString();
}

TEST_F(SerialPort, badDevice_failsWithReason)
{
    QTemporaryFile plain;
    // open() is what creates the temporary file and gives it a name, so it has to come before
    // fileName() is used in the table.
    ASSERT_TRUE(plain.open());
    struct Case {
        QString path;
        const char* reason;
    };
    // The reasons read "device does not exist" and "not a serial device". The second path can be
    // opened as a file, so the port must also find out that it is no terminal.
    const Case cases[] = {
        {"/nonexistent/orv-glove", "设备不存在"},
        {plain.fileName(), "不是串口设备"},
    };
    for (const Case& c : cases) {
        QextSerialPort port(c.path);
        EXPECT_FALSE(port.open(QIODevice::ReadWrite)) << c.path.toStdString();
        EXPECT_TRUE(port.errorString().contains(c.reason)) << port.errorString().toStdString();
        EXPECT_EQ(port.bytesAvailable(), 0);
    }
}

TEST_F(SerialPort, bytesTravelBothWays)
{
    QextSerialPort port(pty.slavePath());
    openLikeWorker(port, 921600);

    // CR and LF must pass unchanged (raw mode).
    EXPECT_EQ(port.write("AT+STREAM_MODE=10001\r\n"), 22);
    EXPECT_TRUE(port.flush());
    // With terminal output processing on, LF could arrive as CR LF and the text would no longer be
    // the 22 bytes written.
    EXPECT_EQ(pty.read(22), QByteArray("AT+STREAM_MODE=10001\r\n"));

    int readyReads = 0;
    QByteArray received;
    QObject::connect(&port, &QIODevice::readyRead, [&] {
        ++readyReads;
        received += readAvailable(&port);
    });
    // The length is given explicitly because the data contains zero bytes, and a plain string
    // conversion would stop after the first three bytes.
    const QByteArray glove("\xAA\x55\x01\x00\r\n\x00\xFF", 8);
    pty.write(glove);
    // The driver may deliver the eight bytes in several pieces, so the wait is on the total size
    // and the signal count is only checked for at least one.
    EXPECT_TRUE(waitUntil([&] { return received.size() >= glove.size(); }));
    EXPECT_EQ(received, glove);
    EXPECT_GE(readyReads, 1);
}

TEST_F(SerialPort, writeRawFromAnotherThread_reachesTheLine)
{
    QextSerialPort port(pty.slavePath());
    openLikeWorker(port, 921600);

    std::atomic<int> accepted{0};
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            accepted += port.writeRaw("AT+PR\r") ? 1 : 0;
    });
    // Meanwhile the owner thread writes and reads too.
    for (int i = 0; i < 20; ++i)
        port.write("AT+PC_STREAM=YES\r\n");
    // Joining first ensures that all 20 raw writes are done before the counter and the line are
    // read.
    other.join();
    EXPECT_EQ(accepted.load(), 20);

    // 20 commands of 6 bytes and 20 of 18 make 480 bytes. Finding each text 20 times shows that
    // the two threads' writes did not cut into each other.
    const QByteArray got = pty.read(20 * 6 + 20 * 18);
    EXPECT_EQ(got.count("AT+PR\r"), 20);
    EXPECT_EQ(got.count("AT+PC_STREAM=YES\r\n"), 20);
}

TEST_F(SerialPort, masterClosed_hangUpReportedOnceWithoutSpinning)
{
    QextSerialPort port(pty.slavePath());
    openLikeWorker(port, 921600);
    int hangUps = 0;
    int finished = 0;
    QObject::connect(&port, &QextSerialPort::hangUp, [&] { ++hangUps; });
    QObject::connect(&port, &QIODevice::readChannelFinished, [&] { ++finished; });

    // Pins the notifier as a child of the port. Without this the loop over the children further
    // down could pass by finding none.
    ASSERT_EQ(port.findChildren<QSocketNotifier*>().size(), 1);
    pty.closeMaster();
    EXPECT_TRUE(waitUntil([&] { return hangUps > 0; }));

    // A line that stays readable after the hang-up must not keep the loop busy.
    const double cpuBefore = cpuSeconds();
    // A loop woken without pause would burn close to 0.3 s of processor time in these 300 ms, and
    // the limit is half of that. The spin also gives a repeated hangUp signal time to show before
    // the counts are checked.
    spinFor(300);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.15) << "event loop spins on a hung-up line";

    EXPECT_EQ(hangUps, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(port.isHungUp());
    for (const QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>())
        EXPECT_FALSE(notifier->isEnabled()) << "the read notifier must stop on a hung-up line";
    // After the hang-up the port is still open but gives no data, and both write paths report
    // failure. close() must still work from this state.
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_TRUE(readAvailable(&port).isEmpty());
    EXPECT_EQ(port.write("AT+PR\r"), -1);
    EXPECT_FALSE(port.writeRaw("AT+PR\r"));
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPort, readData_servesBufferFirstAndKeepsItWhenTheLineFails)
{
    ReadProbe port(pty.slavePath());
    openLikeWorker(port, 921600);
    char buf[64] = {};

    // Nothing queued: zero bytes, not an error.
    EXPECT_EQ(port.readData(buf, sizeof buf), 0);
    EXPECT_FALSE(port.isHungUp());

    int readyReads = 0;
    QObject::connect(&port, &QIODevice::readyRead, [&] { ++readyReads; });
    pty.write("abc");
    // Exactly one signal means the notifier ran and moved "abc" out of the driver.
    EXPECT_TRUE(waitUntil([&] { return readyReads == 1; }));

    // "abc" now sits in the port's buffer; "de\n" stays in the driver because
    // no events run while we wait for it.
    pty.write("de\n");
    EXPECT_TRUE(waitWithoutEvents([&] { return port.bytesAvailable() == 6; }));
    // Takes "ab" and leaves "c" in the buffer. The next read joins that "c" with "de\n" from the
    // driver, giving 4 bytes in the order they were sent.
    EXPECT_EQ(port.readData(buf, 2), 2);
    EXPECT_EQ(QByteArray(buf, 2), "ab");
    EXPECT_EQ(port.readData(buf, sizeof buf), 4);
    EXPECT_EQ(QByteArray(buf, 4), "cde\n");
    // Still one, because no events ran and reading directly does not emit the signal.
    EXPECT_EQ(readyReads, 1);

    pty.write("xy\n");
    // Running events here moves "xy\n" into the port's buffer before the master closes, which the
    // failing read below depends on.
    EXPECT_TRUE(waitUntil([&] { return readyReads == 2; }));
    EXPECT_TRUE(port.canReadLine());
    pty.closeMaster();
    // The line read fails after the buffer gave its bytes: those bytes count.
    EXPECT_EQ(port.readData(buf, sizeof buf), 3);
    EXPECT_EQ(QByteArray(buf, 3), "xy\n");
    // The buffer is empty now, so the line's failure is no longer hidden behind delivered bytes.
    // No events have run since the close, so the read itself must set the hung-up state.
    EXPECT_EQ(port.readData(buf, sizeof buf), -1);
    EXPECT_TRUE(port.isHungUp());
}

TEST_F(SerialPort, pollingMode_readsStraightFromTheLine)
{
    QextSerialPort port(pty.slavePath(), QextSerialPort::Polling);
    openLikeWorker(port, 921600);
    int readyReads = 0;
    QObject::connect(&port, &QIODevice::readyRead, [&] { ++readyReads; });

    EXPECT_TRUE(readAvailable(&port).isEmpty());
    pty.write("AT+OK\r\n");
    // bytesAvailable() has to ask the driver here, since no notifier fills a buffer in this mode.
    EXPECT_TRUE(waitWithoutEvents([&] { return port.bytesAvailable() == 7; }));
    // Gives a wrongly created notifier the chance to fire, otherwise the zero count below would
    // prove nothing.
    spinFor(20);
    EXPECT_EQ(readyReads, 0);  // no notifier in polling mode
    EXPECT_EQ(readAvailable(&port), QByteArray("AT+OK\r\n"));
    EXPECT_EQ(port.bytesAvailable(), 0);
}

TEST_F(SerialPort, closedPort_reportsNothing)
{
    QextSerialPort port(pty.slavePath());
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_TRUE(readAvailable(&port).isEmpty());
    // readAvailable() must also accept a null port and return no bytes.
    EXPECT_TRUE(readAvailable(nullptr).isEmpty());
    EXPECT_FALSE(port.writeRaw("AT+PR\r"));
    EXPECT_FALSE(port.canReadLine());

    // Repeats the checks after an open and close, since a port that was once open must behave like
    // one that never was.
    openLikeWorker(port, 115200);
    port.close();
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_EQ(port.write("x"), -1);
}

TEST(QextSerialPortSettings, setterValidation_table)
{
    using Port = QextSerialPort;
    // Each row runs on a fresh port: setup brings it into the starting state, action is the call
    // under test, and setting reads back the value that should result.
    struct Case {
        const char* name;
        std::function<void(Port&)> setup;
        std::function<void(Port&)> action;
        std::function<int(const Port&)> setting;
        int expected;
        const char* warning;  // empty: none expected
    };
    auto data = [](const Port& p) { return p.dataBits(); };
    auto stop = [](const Port& p) { return p.stopBits(); };
    auto parity = [](const Port& p) { return p.parity(); };
    auto baud = [](const Port& p) { return p.baudRate(); };
    auto none = [](Port&) {};
    // A refused value leaves the old one in place: with 5 data bits and 1.5 stop bits, asking for
    // 6 data bits still reads back 5. A warning alone does not mean refusal, as mark parity warns
    // and yet reads back 3.
    const Case cases[] = {
        {"5 data bits with two stop bits", [](Port& p) { p.setStopBits(2); }, [](Port& p) { p.setDataBits(5); },
         data, 8, "QextSerialPort: 5 Data bits cannot be used with 2 stop bits."},
        {"6 data bits with 1.5 stop bits", [](Port& p) { p.setDataBits(5); p.setStopBits(1); },
         [](Port& p) { p.setDataBits(6); }, data, 5, "QextSerialPort: 6 Data bits cannot be used with 1.5 stop bits."},
        {"8 data bits with 1.5 stop bits", [](Port& p) { p.setDataBits(5); p.setStopBits(1); },
         [](Port& p) { p.setDataBits(8); }, data, 5, "QextSerialPort: 8 Data bits cannot be used with 1.5 stop bits."},
        {"9 data bits", none, [](Port& p) { p.setDataBits(9); }, data, 8, "QextSerialPort does not support Data bits: 9"},
        {"7 data bits", none, [](Port& p) { p.setDataBits(7); }, data, 7, ""},
        {"1.5 stop bits with 8 data bits", none, [](Port& p) { p.setStopBits(1); }, stop, 0,
         "QextSerialPort: 1.5 stop bits can only be used with 5 data bits"},
        {"1.5 stop bits with 5 data bits", [](Port& p) { p.setDataBits(5); }, [](Port& p) { p.setStopBits(1); }, stop,
         1, "QextSerialPort Portability Warning: 1.5 stop bit operation is not supported by POSIX."},
        {"2 stop bits with 5 data bits", [](Port& p) { p.setDataBits(5); }, [](Port& p) { p.setStopBits(2); }, stop,
         0, "QextSerialPort: 2 stop bits cannot be used with 5 data bits"},
        {"3 stop bits", none, [](Port& p) { p.setStopBits(3); }, stop, 0, "QextSerialPort does not support stop bits: 3"},
        {"mark parity", none, [](Port& p) { p.setParity(3); }, parity, 3,
         "QextSerialPort Portability Warning:  Mark parity is not supported by POSIX systems"},
        {"space parity with 8 data bits", none, [](Port& p) { p.setParity(4); }, parity, 4,
         "QextSerialPort Portability Warning: Space parity with 8 data bits is not supported by POSIX systems."},
        {"parity 7", none, [](Port& p) { p.setParity(7); }, parity, 7, "QextSerialPort does not support Parity: 7"},
        {"even parity", none, [](Port& p) { p.setParity(2); }, parity, 2, ""},
        {"baud 14400", none, [](Port& p) { p.setBaudRate(14400); }, baud, 14400,
         "QextSerialPort Portability Warning: POSIX does not support baudRate: 14400"},
        {"baud 921600", none, [](Port& p) { p.setBaudRate(921600); }, baud, 921600, ""},
        {"baud 0 would hang up the line", none, [](Port& p) { p.setBaudRate(0); }, baud, 9600,
         "QextSerialPort: invalid baud rate: 0"},
    };

    QStringList warnings;
    g_warnings = &warnings;
    // The list is set before the handler goes in, so no warning is lost. The loop uses only EXPECT
    // checks, because an early return would leave the handler installed with a pointer to a dead
    // local list.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    for (const Case& c : cases) {
        // The port is never opened, so the setters are tested on the stored settings alone and
        // need no device.
        Port port("ttyOrvNoSuchPort");
        c.setup(port);
        // Setup can warn too, for example when it selects 1.5 stop bits, and only the action's
        // warnings should count.
        warnings.clear();
        c.action(port);
        EXPECT_EQ(c.setting(port), c.expected) << c.name;
        // An expected warning may come with others, but a row without one demands complete
        // silence.
        if (*c.warning)
            EXPECT_TRUE(warnings.contains(QString::fromUtf8(c.warning))) << c.name << ": " << warnings.join('|').toStdString();
        else
            EXPECT_TRUE(warnings.isEmpty()) << c.name << ": " << warnings.join('|').toStdString();
    }
    qInstallMessageHandler(previous);
    g_warnings = nullptr;
}

TEST(QextSerialPortSettings, defaults_matchTheGloveSerialConvention)
{
    QextSerialPort port("ttyOrvNoSuchPort", QextSerialPort::EventDriven);
    EXPECT_EQ(port.baudRate(), 9600);
    EXPECT_EQ(port.dataBits(), 8);
    EXPECT_EQ(port.parity(), 0);
    EXPECT_EQ(port.stopBits(), 0);
    EXPECT_EQ(port.flowControl(), 0);
    // openLikeWorker() replaces this default with -1, so the tests over a pty do not cover it.
    EXPECT_EQ(port.timeout(), 10);
    // Reads through the meta-object by name, so renaming a property breaks this even if the C++
    // accessors still work.
    EXPECT_EQ(port.property("portName").toString(), "ttyOrvNoSuchPort");
    EXPECT_EQ(port.property("queryMode").value<QextSerialPort::QueryMode>(), QextSerialPort::EventDriven);
    // The fully scoped name must resolve to the same type id as the C++ type, so that lookups by
    // string find the enum.
    EXPECT_EQ(QMetaType::fromName("QextSerialPort::QueryMode").id(), QMetaType::fromType<QextSerialPort::QueryMode>().id());
}
