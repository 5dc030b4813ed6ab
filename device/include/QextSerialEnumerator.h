// Lists the serial ports of this machine: ttys in sysfs that have a device
// behind them, plus the extra paths named in ORV_EXTRA_PORTS (colon-separated,
// for simulated gloves). Stateless; listPorts may be called on any thread.
#pragma once

#include "QextPortInfo.h"

#include <QList>
#include <QObject>
#include <QString>

class QextSerialEnumerator : public QObject {
    Q_OBJECT
public:
    explicit QextSerialEnumerator(QObject* parent = nullptr);
    ~QextSerialEnumerator() override;

    // Ports under /sys, sorted by comparePortNames.
    static QList<QextPortInfo> listPorts();
    // The same over another sysfs root (a folder laid out like /sys); tests
    // use it with a fake tree.
    static QList<QextPortInfo> listPorts(const QString& sysfsRoot);

    // The device node a port name opens: a name without '/' is under /dev.
    static QString devicePath(const QString& name);

    // Whether the node (as devicePath gives it, e.g. "/dev/ttyUSB0") is a
    // listed port on an FTDI adapter; sysfsRoot as for listPorts.
    static bool isFtdiNode(const QString& node, const QString& sysfsRoot = QStringLiteral("/sys"));

    // Port order: names of the same prefix by their trailing number
    // (ttyUSB2 before ttyUSB10), otherwise by the prefix text.
    static bool comparePortNames(const QString& a, const QString& b);
};
