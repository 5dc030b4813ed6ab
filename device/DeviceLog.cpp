/*
 * Holds the one definition behind the category the header declares.
 */
#include "DeviceLog.h"

Q_LOGGING_CATEGORY(lcDevice, "orv.device")
