/*
 * Defines a logging category with no minimum severity, so debug messages pass unless Qt's filter
 * rules turn them off.
 */
#include "AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "orv.app")
