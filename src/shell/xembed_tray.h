#pragma once
// Whether the display has an XEmbed system tray, the older kind of notification area that embeds
// tray icons as windows. Kept apart from the rest of the shell because the X11 headers it needs
// define names (Status, None, …) that the shell's own code uses.

namespace vexo {

// True while some client owns the display's "_NET_SYSTEM_TRAY_S{screen}" selection: an XEmbed
// tray would embed a tray icon now. False on a display that is not X11. On the main thread, after
// the toolkit has opened the display.
bool xembed_tray_present();

}  // namespace vexo
