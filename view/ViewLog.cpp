#include "ViewLog.h"

namespace orv {

Q_LOGGING_CATEGORY(lcView, "orv.view")

} // namespace orv
