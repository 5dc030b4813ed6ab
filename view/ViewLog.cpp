/*
 * Defines the logging category that the header declares for the view.
 */
#include "ViewLog.h"

Q_LOGGING_CATEGORY(lcView, "orv.view")
