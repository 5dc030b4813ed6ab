// The logging category of the 3D view: "orv.view", for developer
// diagnostics only (what the user reads goes through the run log). Any thread.
#pragma once

#include <QLoggingCategory>

namespace orv {

Q_DECLARE_LOGGING_CATEGORY(lcView)

} // namespace orv
