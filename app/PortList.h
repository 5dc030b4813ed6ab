// The serial port names the run page offers: what QextSerialPort opens
// ("ttyUSB0", or a full path from ORV_EXTRA_PORTS), without duplicates, in the
// port order (ttyUSB2 before ttyUSB10). Pure functions; any thread.
#pragma once

#include "QextPortInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

// Port order: same prefix, then the trailing number as a number.
bool lessComPort(const QString& a, const QString& b);

// Trimmed port name of each record (the device node when the name is empty),
// empty ones left out, first occurrence kept, sorted with lessComPort.
QStringList portNamesFrom(const QList<QextPortInfo>& ports);

} // namespace orv
