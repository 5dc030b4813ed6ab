// The serial port list offered on the run page. GUI thread.
#include "AppController.h"

#include "PortList.h"
#include "QextSerialEnumerator.h"

namespace orv {

void AppController::refreshPorts()
{
    const QStringList ports = portNamesFrom(QextSerialEnumerator::listPorts());
    emit portsChanged(ports);
    log(QStringLiteral("串口: %1 个").arg(ports.size()));
}

} // namespace orv
