// The logging category of the application core: "orv.app", for developer
// diagnostics only (what the user reads goes through the run log). Any thread.
#pragma once

#include <QLoggingCategory>

namespace orv {

Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace orv
