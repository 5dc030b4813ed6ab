// The guided calibration's logging category "orv.calib" (developer
// diagnostics; what the user reads goes through the run log). Any thread.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCalib)
