#pragma once
// How the toolkit and the Assistant's one web view are set up. The page is a small local form
// that lives all day behind a mostly hidden window, so nothing here needs OpenGL: drawing in
// software keeps the GL driver (under software rendering, Mesa with LLVM) out of the program's
// start and out of its idle work.

#include <webkit2/webkit2.h>

#include <cstdint>

namespace vexo {

// Before the toolkit starts: GTK draws the program's own widgets without OpenGL, and WebKit its
// views. Otherwise GDK loads a GL driver when it opens the display, before the program can claim
// its name on the session bus, only to choose visuals that nothing here uses. What the user set
// in GDK_GL or WEBKIT_DISABLE_COMPOSITING_MODE wins.
void prefer_drawing_without_gl();

// A launch context for the programs this one starts (the default browser): the environment
// without what prefer_drawing_without_gl set, so that they draw as they would anyway. The caller
// owns it.
GAppLaunchContext* new_launch_context();

// 0xRRGGBB as the toolkit's colour.
GdkRGBA colour_of(std::uint32_t rgb);

// How the web view draws: in software (the program's own way), or with the hardware
// acceleration policy WebKit chooses by itself.
enum class WebViewDrawing { software, as_webkit_chooses };

// The view's settings, and its background in the page's own colour (0xRRGGBB), so that the
// window shows that colour, never black or grey, until the page has painted.
void tune_web_view(WebKitWebView* view, std::uint32_t background_rgb, WebViewDrawing drawing);

}  // namespace vexo
