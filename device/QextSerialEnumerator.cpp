/*
 * Lists the serial ports a user can pick, and decides whether a device node is an FTDI adapter.
 * Names from the sysfs tty class are filtered by prefix, then looked up through their device link
 * for USB ids and a product name. Entries from ORV_EXTRA_PORTS are added after that without any
 * sysfs lookup, and the joined list is sorted so that numbers order by value. The FTDI check runs
 * the same filter and lookup for a single name. Nothing is cached: each call reads the file system
 * again.
 */
#include "QextSerialEnumerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Real serial hardware; virtual consoles, ptys and printers are left out.
constexpr int kFtdiVendorId = 0x0403;

const char* const kSerialPrefixes[] = {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "rfcomm"};

// An unreadable file gives an empty text, the same as an empty one. The trim drops the newline
// that ends a sysfs attribute, which would break the comparison with "0" below.
QString readTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// Sysfs writes the ids as bare hex, so "0403" becomes 0x0403. A missing or malformed id becomes 0,
// which cannot match the FTDI vendor.
int readHex(const QString& path)
{
    bool ok = false;
    const int v = readTrimmed(path).toInt(&ok, 16);
    return ok ? v : 0;
}

bool isSerialName(const QString& name)
{
    if (name.startsWith(QLatin1String("lp"), Qt::CaseInsensitive))
        return false;
    for (const char* prefix : kSerialPrefixes) {
        // The name must go on after the prefix, so "ttyS0" passes and a bare "ttyS" does not.
        if (name.startsWith(QLatin1String(prefix)) && name.size() > int(qstrlen(prefix)))
            return true;
    }
    return false;
}

// Walks from the tty's device up to the USB device that carries the ids.
QString usbDeviceDir(const QString& deviceDir, const QString& stopAt)
{
    QString dir = deviceDir;
    for (int depth = 0; depth < 8 && !dir.isEmpty(); ++depth) {
        if (QFileInfo::exists(dir + QLatin1String("/idVendor"))
            && QFileInfo::exists(dir + QLatin1String("/idProduct")))
            return dir;
        // Tested after the id files, so stopAt itself is still examined. The comparison needs both
        // paths in canonical form, as the caller passes them.
        if (dir == stopAt || dir == QLatin1String("/"))
            break;
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return {};
}

// Fills *out only on success; false means the tty has no hardware behind it.
bool infoFromSysfs(const QString& ttyDir, const QString& name, const QString& root, QextPortInfo* out)
{
    const QFileInfo deviceLink(ttyDir + QLatin1String("/device"));
    if (!deviceLink.exists())
        return false;
    // 8250 ports without a UART behind them report type 0.
    if (name.startsWith(QLatin1String("ttyS")) && readTrimmed(ttyDir + QLatin1String("/type")) == QLatin1String("0"))
        return false;

    QextPortInfo info;
    info.portName = name;
    info.deviceObjectName = QLatin1String("/dev/") + name;

    // The link is resolved first because the walk goes up by path: from .../1-2/1-2:1.0/ttyUSB0
    // two steps reach 1-2, which holds the ids. The parents of the unresolved link would be the
    // class directories.
    const QString deviceDir = deviceLink.canonicalFilePath();
    const QString usbDir = usbDeviceDir(deviceDir, root);
    if (!usbDir.isEmpty()) {
        info.vendorId = readHex(usbDir + QLatin1String("/idVendor"));
        info.productId = readHex(usbDir + QLatin1String("/idProduct"));
        info.friendlyName = readTrimmed(usbDir + QLatin1String("/product"));
        info.enumeratorName = QStringLiteral("usb");
    } else {
        // Off USB the bus name is the last part of the subsystem link's target, for example
        // "platform"; without the link it stays empty.
        const QFileInfo subsystem(deviceDir + QLatin1String("/subsystem"));
        if (subsystem.exists())
            info.enumeratorName = QFileInfo(subsystem.canonicalFilePath()).fileName();
    }
    if (info.friendlyName.isEmpty())
        info.friendlyName = name;
    *out = info;
    return true;
}

struct NameKey {
    QString prefix;
    QString digits;  // trailing decimal digits without leading zeros
    bool hasNumber = false;
};

// "ttyUSB010" splits into prefix "ttyUSB" and digits "10".
NameKey splitName(const QString& name)
{
    qsizetype end = name.size();
    // isDigit() also accepts digits of other scripts; the limit of 128 keeps this to 0-9.
    while (end > 0 && name.at(end - 1).isDigit() && name.at(end - 1).unicode() < 128)
        --end;
    NameKey key;
    key.prefix = name.left(end);
    key.hasNumber = end < name.size();
    QString digits = name.mid(end);
    qsizetype zeros = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty text.
    while (zeros + 1 < digits.size() && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    key.digits = digits.mid(zeros);
    return key;
}

} // namespace

QextSerialEnumerator::QextSerialEnumerator(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<QextPortInfo>("QextPortInfo");
}

QextSerialEnumerator::~QextSerialEnumerator() = default;

QList<QextPortInfo> QextSerialEnumerator::listPorts()
{
    return listPorts(QStringLiteral("/sys"));
}

QList<QextPortInfo> QextSerialEnumerator::listPorts(const QString& sysfsRoot)
{
    QList<QextPortInfo> ports;
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    const QDir ttyClass(sysfsRoot + QLatin1String("/class/tty"));
    const QStringList names = ttyClass.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        if (!isSerialName(name))
            continue;
        QextPortInfo info;
        if (infoFromSysfs(ttyClass.filePath(name), name, root, &info))
            ports.append(info);
    }

    QSet<QString> seen;
    const QStringList extra = qEnvironmentVariable("ORV_EXTRA_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& path : extra) {
        // Checked where the port will open it ("ttyV0" is /dev/ttyV0). A
        // dangling link (simulator gone) does not exist and is not listed.
        const QString node = devicePath(path);
        // Repeats are recognised by the text as written in the variable, and the first one stays.
        if (seen.contains(path) || !QFileInfo::exists(node))
            continue;
        seen.insert(path);
        QextPortInfo info;
        // The port name keeps the text as given; devicePath() turns it into the same node again
        // when the port is opened.
        info.portName = path;
        info.deviceObjectName = node;
        info.friendlyName = QStringLiteral("模拟手套 (%1)").arg(path);
        info.enumeratorName = QStringLiteral("extra");
        ports.append(info);
    }

    std::stable_sort(ports.begin(), ports.end(), [](const QextPortInfo& a, const QextPortInfo& b) {
        return comparePortNames(a.portName, b.portName);
    });
    return ports;
}

// A name with a slash anywhere is taken as a path and returned unchanged.
QString QextSerialEnumerator::devicePath(const QString& name)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    return QLatin1String("/dev/") + name;
}

bool QextSerialEnumerator::isFtdiNode(const QString& node, const QString& sysfsRoot)
{
    // Only sysfs ports carry USB ids, and each opens as /dev/<its name>.
    const QString devPrefix = QStringLiteral("/dev/");
    if (!node.startsWith(devPrefix))
        return false;
    const QString name = node.mid(devPrefix.size());
    if (name.contains(QLatin1Char('/')) || !isSerialName(name))
        return false;
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    const QDir ttyClass(sysfsRoot + QLatin1String("/class/tty"));
    QextPortInfo info;
    return infoFromSysfs(ttyClass.filePath(name), name, root, &info) && info.vendorId == kFtdiVendorId;
}

// A strict ordering, as the sort requires. Lengths are compared before digits, so "ttyUSB2" comes
// before "ttyUSB10" without a conversion to an integer that a long number could overflow.
bool QextSerialEnumerator::comparePortNames(const QString& a, const QString& b)
{
    const NameKey ka = splitName(a);
    const NameKey kb = splitName(b);
    if (ka.prefix != kb.prefix)
        return ka.prefix < kb.prefix;
    if (ka.hasNumber != kb.hasNumber)
        return !ka.hasNumber;
    if (ka.digits.size() != kb.digits.size())
        return ka.digits.size() < kb.digits.size();
    if (ka.digits != kb.digits)
        return ka.digits < kb.digits;
    // "ttyUSB01" and "ttyUSB1" have equal keys; the plain text puts "ttyUSB01" first.
    return a < b;  // same number written with other leading zeros
}
