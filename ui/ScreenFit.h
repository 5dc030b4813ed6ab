// Keeps a top-level window inside the available area of its screen: each time
// it is shown, a size or position beyond a low screen (1280x720) gives way
// down to the window's minimum. Used for the main window and the dialogs.
// GUI thread.
#pragma once

class QWidget;

namespace orv {

// Fits the window now: size bounded by the screen (less the frame), then moved
// so that the frame lies inside the screen.
void fitOnScreen(QWidget* window);
// Fits the window again at every show.
void keepOnScreen(QWidget* window);

} // namespace orv
