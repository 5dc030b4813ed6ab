/*
 * Defines the category once; other files use the header's declaration.
 */
#include "OutputLog.h"

Q_LOGGING_CATEGORY(lcOutput, "orv.output")
