#include "shell/web_view_tuning.h"

#include <array>

namespace vexo {
namespace {

struct Preference {
  const char* name;
  const char* value;
  bool set_here = false;  // by this process, not by the user
};

// GDK_GL: GTK draws the program's own widgets without OpenGL. WEBKIT_DISABLE_COMPOSITING_MODE:
// WebKit decides once whether a view may draw with the GPU. Unless it is told that it draws in
// software, it asks GTK for a GL context to find out, and warns on every start when GTK refuses
// it as GDK_GL tells it to. Told, it asks nothing and comes to the same decision.
std::array<Preference, 2> drawing_preferences{{{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}};

}  // namespace

GdkRGBA colour_of(std::uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

void prefer_drawing_without_gl() {
  for (auto& preference : drawing_preferences) {
    if (g_getenv(preference.name)) continue;
    g_setenv(preference.name, preference.value, TRUE);
    preference.set_here = true;
  }
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& preference : drawing_preferences) {
    if (preference.set_here) g_app_launch_context_unsetenv(context, preference.name);
  }
  return context;
}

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
