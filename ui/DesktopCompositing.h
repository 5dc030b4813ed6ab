// Whether the desktop composites windows, so that a translucent top-level
// window shows what lies beneath it. On X11 that takes a compositing manager
// (the owner of _NET_WM_CM_S<screen>); other desktops always composite, an
// offscreen one never. GUI thread.
#pragma once

namespace orv {

bool desktopComposites();

} // namespace orv
