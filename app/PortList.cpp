/*
 * Turns port records into a sorted list of unique names, leaving the order itself to
 * QextSerialEnumerator.
 */
#include "PortList.h"

#include "QextSerialEnumerator.h"

#include <QSet>

#include <algorithm>

namespace orv {

bool lessComPort(const QString& a, const QString& b)
{
    return QextSerialEnumerator::comparePortNames(a, b);
}

QStringList portNamesFrom(const QList<QextPortInfo>& ports)
{
    QStringList names;
    QSet<QString> seen;
    for (const QextPortInfo& info : ports) {
        QString name = info.portName.trimmed();
        if (name.isEmpty())
            name = info.deviceObjectName.trimmed();
        // Checked after the fallback, so a device node equal to a name already taken is dropped
        // too.
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        names.append(name);
    }
    std::stable_sort(names.begin(), names.end(), lessComPort);
    return names;
}

} // namespace orv
