#include "shell/web_view_tuning.h"

namespace vexo {

GdkRGBA colour_of(std::uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

void prefer_drawing_without_gl() { g_setenv("GDK_GL", "disable", FALSE); }

void tune_web_view(WebKitWebView* view, std::uint32_t background_rgb, WebViewDrawing drawing) {
  // A form-like page gains nothing from GPU compositing; without it the web process keeps no GL
  // buffers and does no compositing work while the page sits idle.
  if (drawing == WebViewDrawing::software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const GdkRGBA colour = colour_of(background_rgb);
  webkit_web_view_set_background_color(view, &colour);
}

}  // namespace vexo
