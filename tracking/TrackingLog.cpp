/*
 * Defines the Qt logging category lcTracking, named orv.tracking in filter rules.
 */
#include "TrackingLog.h"

Q_LOGGING_CATEGORY(lcTracking, "orv.tracking")
