/*
 * Answers whether translucent windows will be blended with what lies below, by platform name
 * first. Only X11 needs a real query, a blocking round trip to the server for the owner of the
 * compositor selection, and a build without XCB answers false there. The application object has to
 * exist before the call.
 */
#include "DesktopCompositing.h"

#include <QByteArray>
#include <QGuiApplication>

#ifdef ORV_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace orv {

namespace {

#ifdef ORV_HAVE_XCB
bool x11CompositorRunning()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
    if (!conn)
        return false;
    // The screen number ends the display name (":0.1"); none is screen 0.
    const QByteArray display = qgetenv("DISPLAY");
    // A dot counts only after the last colon, so a dot in the host name is ignored: ":0.1" gives
    // screen 1, "my.host:0" gives 0.
    const int dot = display.lastIndexOf('.');
    const int colon = display.lastIndexOf(':');
    const int screen = dot > colon ? std::atoi(display.constData() + dot + 1) : 0;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 1 means only-if-exists, so asking does not create the atom. Replies are allocated by XCB
    // and freed here.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, std::uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;   // never interned: nobody ever owned it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection), nullptr);
    // Evaluated before the reply is freed; a failed request gives null and counts as no
    // compositor.
    const bool running = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return running;
}
#endif

} // namespace

bool desktopComposites()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
#ifdef ORV_HAVE_XCB
        return x11CompositorRunning();
#else
        return false;
#endif
    }
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace orv
