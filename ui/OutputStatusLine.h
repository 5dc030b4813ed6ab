// The one-line UDP output status the main window writes into the output
// settings dialog once a second, built from the counter differences of the
// last refresh. A pure function; GUI thread.
#pragma once

#include <QString>

namespace orv {

struct OutputStatusInput {
    int udpMode = 0;
    QString targetIp;
    int targetPort = 0;
    long long sent = 0;        // differences since the previous refresh
    long long failed = 0;
    long long frames = 0;
    long long drops = 0;
    bool playbackActive = false;
    bool leftLacksForearm = false;
    bool rightLacksForearm = false;
};

struct OutputStatus {
    QString text;
    int level = 1;   // 0 good, 1 neutral, 2 warning, 3 error
};

OutputStatus outputStatusLine(const OutputStatusInput& in);

} // namespace orv
