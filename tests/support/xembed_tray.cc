// vexo-xembed-tray: a small XEmbed system tray for the whole-program tests, the kind of
// notification area that older panels (and trayer, stalonetray) offer.
//
//   vexo-xembed-tray
//
// It takes the screen's "_NET_SYSTEM_TRAY_S{n}" selection, tells the clients so with the MANAGER
// message, and embeds every icon that asks to dock into a window of its own, mapping it while the
// icon's _XEMBED_INFO says it wants to be seen. It prints "ready" once it owns the selection and
// "docked 0x…" for each icon it embedded, on lines of their own, and runs until it is ended.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace {

constexpr long request_dock = 0;       // SYSTEM_TRAY_REQUEST_DOCK
constexpr long embedded_notify = 0;    // XEMBED_EMBEDDED_NOTIFY
constexpr unsigned long xembed_mapped = 1;  // XEMBED_MAPPED in _XEMBED_INFO's flags
constexpr int icon_size = 32;

int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;  // an icon may go away at any moment
}

// Whether the icon asks to be mapped: so it does without _XEMBED_INFO, as the protocol says.
bool wants_mapping(Display* display, Window icon, Atom xembed_info) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, icon, xembed_info, 0, 2, False, xembed_info, &type, &format, &count, &after,
                         &value) != Success ||
      !value) {
    return true;
  }
  const bool mapped = count < 2 || (reinterpret_cast<unsigned long*>(value)[1] & xembed_mapped);
  XFree(value);
  return mapped;
}

// Sends a 32-bit client message whose first word is the time and whose other four are `data`.
void send_client_message(Display* display, Window target, Atom type, long event_mask, std::array<long, 4> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i + 1] = data[i];
  XSendEvent(display, target, False, event_mask, &event);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vexo-xembed-tray: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  const Atom xembed_info = XInternAtom(display, "_XEMBED_INFO", False);

  const Window tray = XCreateSimpleWindow(display, root, 0, 0, icon_size * 8, icon_size, 0, 0, 0);
  XStoreName(display, tray, "vexo-xembed-tray");
  const long horizontal = 0;
  XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&horizontal), 1);
  XMapWindow(display, tray);

  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray) {
    std::fprintf(stderr, "vexo-xembed-tray: another tray owns %s\n", selection_name.c_str());
    return 1;
  }
  send_client_message(display, root, manager, StructureNotifyMask,
                      {static_cast<long>(selection), static_cast<long>(tray), 0, 0});
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == opcode &&
        event.xclient.data.l[1] == request_dock) {
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      XSelectInput(display, icon, StructureNotifyMask | PropertyChangeMask);
      XReparentWindow(display, icon, tray, icon_size * docked++, 0);
      XResizeWindow(display, icon, icon_size, icon_size);
      send_client_message(display, icon, xembed, NoEventMask, {embedded_notify, 0, static_cast<long>(tray), 0});
      if (wants_mapping(display, icon, xembed_info)) XMapRaised(display, icon);
      XSync(display, False);
      std::printf("docked 0x%lx\n", icon);
      std::fflush(stdout);
    } else if (event.type == PropertyNotify && event.xproperty.atom == xembed_info) {
      const Window icon = event.xproperty.window;
      if (wants_mapping(display, icon, xembed_info)) XMapRaised(display, icon);
      else XUnmapWindow(display, icon);
    }
  }
}
