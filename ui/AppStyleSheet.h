// The dark theme's one style sheet, applied widget by widget (run page,
// transport bar, status dock and panel, dialogs), never to the application or
// the main window itself. GUI thread.
#pragma once

#include <QString>

namespace orv {

QString appStyleSheet();

} // namespace orv
