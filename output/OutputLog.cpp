#include "OutputLog.h"

namespace orv {

Q_LOGGING_CATEGORY(lcOutput, "orv.output")

} // namespace orv
