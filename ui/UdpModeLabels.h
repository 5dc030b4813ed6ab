// What the user reads for each UDP stream mode: the short name in the main
// window's sending status and the settings form's label. GUI thread.
#pragma once

#include <QString>

namespace orv {

// "VKRT v2", "VLOR 腕 21", ... (main window status); out-of-range modes as 0.
QString udpModeShortLabel(int mode);
// The settings form's label of the mode.
QString udpModeFormLabel(int mode);
// The mode as the settings form's status line describes it once configured.
QString udpModeDescription(int mode);

} // namespace orv
