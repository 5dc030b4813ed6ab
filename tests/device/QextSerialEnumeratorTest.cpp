// Drives QextSerialEnumerator over a fake sysfs tree built in a temporary
// folder (tty class entries, device links, USB ids) plus ORV_EXTRA_PORTS.
// Checks which ttys are listed, what is read about them and their order.
#include "QextSerialEnumerator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A failed ASSERT here returns only from this helper, so the calling test carries on and shows the
// trouble again in its own checks.
void writeFile(const QString& path, const QByteArray& text)
{
    // QFile::open() creates a missing file but not missing folders, so the parents are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Arguments go in the order of ln -s, target first. The parent folder of the link is created as a
// side effect, and the platform device below exists only because of that.
void link(const QString& target, const QString& linkPath)
{
    QDir().mkpath(QFileInfo(linkPath).path());
    ASSERT_TRUE(QFile::link(target, linkPath)) << linkPath.toStdString();
}

// One USB serial adapter: the usb device folder with ids, an interface below
// it, the tty's class entry with its device link.
void addUsbTty(const QString& root, const QString& name, const QString& usbDev, const char* vid,
               const char* pid, const char* product, bool ttyBelowInterface)
{
    // For ttyUSB10 on "1-1" the ids go to .../usb1/1-1 and the device link points to
    // .../1-1/1-1:1.0/ttyUSB10, two levels below them. With ttyBelowInterface false, as for
    // ttyACM0, the link ends at the interface, one level below, so the lookup has to climb a
    // varying distance.
    const QString dev = root + "/devices/pci0000:00/usb1/" + usbDev;
    // The newline imitates sysfs attributes. The names expected later have none, so the reader
    // must strip it.
    writeFile(dev + "/idVendor", QByteArray(vid) + "\n");
    writeFile(dev + "/idProduct", QByteArray(pid) + "\n");
    writeFile(dev + "/product", QByteArray(product) + "\n");
    QString target = dev + "/" + usbDev + ":1.0";
    if (ttyBelowInterface)
        target += "/" + name;
    QDir().mkpath(target);
    link(target, root + "/class/tty/" + name + "/device");
}

// Bind this to a named variable: an unnamed temporary would clear the variable before listPorts()
// reads it.
struct ExtraPortsEnv {
    explicit ExtraPortsEnv(const QByteArray& value) { qputenv("ORV_EXTRA_PORTS", value); }
    ~ExtraPortsEnv() { qunsetenv("ORV_EXTRA_PORTS"); }
};

} // namespace

TEST(QextSerialEnumerator, fakeSysfs_listsSerialTtysWithIdsInNumericOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path() + "/sys";
    addUsbTty(root, "ttyUSB10", "1-1", "0403", "6001", "FT232R USB UART", true);
    addUsbTty(root, "ttyUSB2", "1-2", "10c4", "ea60", "CP2102 USB to UART", true);
    addUsbTty(root, "ttyACM0", "1-3", "2e8a", "000a", "Glove Hub", false);

    // A printer, a console without a device, an 8250 slot without a UART and one with.
    const QString platform = root + "/devices/platform/serial8250";
    // The subsystem link ends in "platform", the enumerator name expected for ttyS1. The USB
    // adapters get no such link and must still report "usb".
    QDir().mkpath(root + "/bus/platform");
    link(root + "/bus/platform", platform + "/subsystem");
    QDir().mkpath(root + "/devices/pci0000:00/parport0");
    link(root + "/devices/pci0000:00/parport0", root + "/class/tty/lp0/device");
    QDir().mkpath(root + "/class/tty/tty0");
    link(platform, root + "/class/tty/ttyS0/device");
    writeFile(root + "/class/tty/ttyS0/type", "0\n");
    // ttyS0 and ttyS1 share one device folder, so only their type files tell them apart: 0 is
    // dropped, 4 is kept.
    link(platform, root + "/class/tty/ttyS1/device");
    writeFile(root + "/class/tty/ttyS1/type", "4\n");

    const QString simPath = tmp.path() + "/sim-left";
    writeFile(simPath, "");
    // Of the three entries one path does not exist and one repeats the first, so a single extra
    // port is expected.
    const ExtraPortsEnv env((simPath + ":" + tmp.path() + "/gone-right:" + simPath).toUtf8());

    const QList<QextPortInfo> ports = QextSerialEnumerator::listPorts(root);
    QStringList names;
    for (const QextPortInfo& p : ports)
        names << p.portName;
    // '/' sorts before 't', then the prefixes ACM, S and USB decide, then the number, which puts 2
    // before 10 although ttyUSB10 was created first.
    EXPECT_EQ(names, (QStringList{simPath, "ttyACM0", "ttyS1", "ttyUSB2", "ttyUSB10"}));
    // Must be an ASSERT, since the checks below index up to ports[4].
    ASSERT_EQ(ports.size(), 5);

    const QextPortInfo& sim = ports[0];
    EXPECT_EQ(sim.deviceObjectName, simPath);
    EXPECT_TRUE(sim.friendlyName.contains(simPath));
    EXPECT_EQ(sim.vendorId, 0);
    EXPECT_EQ(sim.productId, 0);

    const QextPortInfo& acm = ports[1];
    // The id files hold hexadecimal text without a 0x prefix, so "2e8a" has to be parsed in base
    // 16.
    EXPECT_EQ(acm.vendorId, 0x2e8a);
    EXPECT_EQ(acm.productId, 0x000a);
    EXPECT_EQ(acm.friendlyName, "Glove Hub");
    EXPECT_EQ(acm.enumeratorName, "usb");

    const QextPortInfo& uart = ports[2];
    EXPECT_EQ(uart.vendorId, 0);
    EXPECT_EQ(uart.enumeratorName, "platform");
    EXPECT_EQ(uart.deviceObjectName, "/dev/ttyS1");

    const QextPortInfo& ftdi = ports[4];
    EXPECT_EQ(ftdi.vendorId, 0x0403);
    EXPECT_EQ(ftdi.productId, 0x6001);
    EXPECT_EQ(ftdi.friendlyName, "FT232R USB UART");
    // The node is under the real /dev even though the entry was found under the temporary root.
    EXPECT_EQ(ftdi.deviceObjectName, "/dev/ttyUSB10");
    EXPECT_EQ(ports[3].vendorId, 0x10c4);
}

TEST(QextSerialEnumerator, missingSysfsRoot_givesOnlyExtraPorts)
{
    {
        const ExtraPortsEnv env("");
        EXPECT_TRUE(QextSerialEnumerator::listPorts("/nonexistent-sysfs-root").isEmpty());
    }
    // A bare name is looked for under /dev, where the port opens it.
    const ExtraPortsEnv env("null:orv-no-such-tty");
    // /dev/null exists and the other name does not, so one port comes back even without a sysfs
    // tree.
    const QList<QextPortInfo> ports = QextSerialEnumerator::listPorts("/nonexistent-sysfs-root");
    ASSERT_EQ(ports.size(), 1);
    EXPECT_EQ(ports[0].portName, "null");
    EXPECT_EQ(ports[0].deviceObjectName, "/dev/null");
}

TEST(QextSerialEnumerator, comparePortNames_ordersByPrefixThenNumber)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // The prefix is compared first, so ttyACM10 precedes ttyUSB0, and a name without a number
    // precedes the same name with one. Leading zeros do not count: 007 is 7 and sorts before 10.
    // The last pair has 20 and 21 digits, too large for a 64-bit integer. Equal names give false,
    // as a strict ordering for sorting needs.
    const Case cases[] = {
        {"ttyUSB2", "ttyUSB10", true},
        {"ttyUSB10", "ttyUSB2", false},
        {"ttyUSB9", "ttyUSB9", false},
        {"ttyACM10", "ttyUSB0", true},
        {"ttyS3", "ttyS12", true},
        {"ttyUSB", "ttyUSB0", true},
        {"/tmp/glove-left", "ttyUSB0", true},
        {"/tmp/glove2", "/tmp/glove10", true},
        {"ttyUSB007", "ttyUSB10", true},
        {"ttyUSB99999999999999999999", "ttyUSB100000000000000000000", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QextSerialEnumerator::comparePortNames(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(QextSerialEnumerator, isFtdiNode_onlyForTheNodeOfAListedFtdiAdapter)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path() + "/sys";
    addUsbTty(root, "ttyUSB0", "1-1", "0403", "6001", "FT232R USB UART", true);
    addUsbTty(root, "ttyUSB1", "1-2", "10c4", "ea60", "CP2102 USB to UART", true);
    QDir().mkpath(root + "/class/tty/ttyUSB7");   // no device behind it

    // The match is on the exact text "/dev/" plus a listed name. "/dev/../dev/ttyUSB0" leads to
    // the same node and is still refused, while ttyUSB1 is listed but has another vendor id.
    const struct {
        const char* node;
        bool ftdi;
    } cases[] = {
        {"/dev/ttyUSB0", true},
        {"/dev/ttyUSB1", false},
        {"/dev/ttyUSB7", false},
        {"/dev/ttyUSB9", false},
        {"ttyUSB0", false},             // a port name, not the node it opens
        {"/tmp/dev/ttyUSB0", false},
        {"/dev/../dev/ttyUSB0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QextSerialEnumerator::isFtdiNode(c.node, root), c.ftdi) << c.node;
}
