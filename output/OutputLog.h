// The logging category of the output side (UDP, recording, playback): "orv.output", for developer
// diagnostics only (what the user reads goes through the run log). Any thread.
#pragma once

#include <QLoggingCategory>

namespace orv {

Q_DECLARE_LOGGING_CATEGORY(lcOutput)

} // namespace orv
