/*
 * Defines the lcCalib logging category that the calibration code writes to.
 */
#include "CalibLog.h"

Q_LOGGING_CATEGORY(lcCalib, "orv.calib")
