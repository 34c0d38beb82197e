/*
 * Asks the X server whether any client owns the system tray selection of the default screen,
 * building the atom name from that screen's number; with no display or a non-X11 display it
 * answers false.
 */
#include "shell/xembed_tray.h"

#include <gdk/gdkx.h>

#include <string>

namespace vexo {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

}  // namespace vexo
