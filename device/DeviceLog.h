// The logging category of the glove devices and hand data: "orv.device", for developer
// diagnostics only (what the user reads goes through the run log). Any thread.
#pragma once

#include <QLoggingCategory>

namespace orv {

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

} // namespace orv
