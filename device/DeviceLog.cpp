#include "DeviceLog.h"

namespace orv {

Q_LOGGING_CATEGORY(lcDevice, "orv.device")

} // namespace orv
