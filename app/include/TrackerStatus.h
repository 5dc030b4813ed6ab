// What the windows show of the trackers, the headset receiver and SteamVR, as
// one value the controller fills from its tracker service, so that the ui
// never reaches the service itself. Plain value; GUI thread.
#pragma once

#include "TrackerTypes.h"

#include <QList>
#include <QString>


namespace orv {

struct TrackerStatus {
    TrackerSource source = TrackerSource::Vive;
    bool spatialLocate = false;
    bool showMarkers = false;
    QList<TrackerDeviceState> trackers;

    // The headset's UDP receiver.
    bool picoListening = false;
    bool picoHasData = false;
    bool picoConnecting = false;
    bool picoFresh = false;          // a datagram within the asked-for age
    quint16 picoPort = 0;
    qint64 picoPackets = 0;

    // SteamVR.
    QString openVrLibraryPath;
    bool openVrOriginSet = false;
    QString openVrError;

    bool picoConnected() const { return picoListening && picoHasData; }
};

} // namespace orv
