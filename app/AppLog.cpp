#include "AppLog.h"

namespace orv {

Q_LOGGING_CATEGORY(lcApp, "orv.app")

} // namespace orv
