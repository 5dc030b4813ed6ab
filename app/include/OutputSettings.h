// Output and recording configuration the controller applies to the output
// coordinator: UDP target, wire mode and rate, recording folder and format.
// A plain value; used on the GUI thread.
#pragma once

#include "SettingsKeys.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace orv {

struct OutputSettings {
    bool udpEnabled = false;
    std::int32_t udpMode = 0;        // UdpStreamMode
    std::int32_t coordFrame = 1;     // always 1 (inertial)
    QString targetIp = QLatin1String(kDefaultUdpTargetIp);
    std::int32_t targetPort = kDefaultUdpTargetPort;
    std::int32_t sendHz = kDefaultSendHz;   // 1..240
    bool record = false;
    QString storageDirectory;
    std::int32_t recordFileFormat = 0;   // kRecordFormatCsv (0) or kRecordFormatBvh (1)
};

} // namespace orv

Q_DECLARE_METATYPE(orv::OutputSettings)
