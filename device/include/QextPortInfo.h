// One serial port as the port list shows it: name to open, device path,
// a readable name and the USB ids. A plain value, used on any thread.
#pragma once

#include <QMetaType>
#include <QString>

struct QextPortInfo {
    QString portName;          // what QextSerialPort opens: "ttyUSB0", or a full path
    QString deviceObjectName;  // the device node, e.g. "/dev/ttyUSB0"
    QString friendlyName;      // USB product string, or a description
    QString enumeratorName;    // bus: "usb", "platform", "pnp", ...
    int vendorId = 0;          // USB vendor id; 0 when not a USB device
    int productId = 0;         // USB product id; 0 likewise
};

Q_DECLARE_METATYPE(QextPortInfo)
