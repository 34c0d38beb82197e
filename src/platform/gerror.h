#pragma once
// A GError owned by one scope: GLib fills it through out() and it is freed when the scope ends,
// never copied.

#include <gio/gio.h>

#include <string>

namespace vexo::platform {

class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error_) g_error_free(error_);
  }

  // Where a GLib call that can fail writes its error; the holder must still be empty.
  GError** out() { return &error_; }
  // Nothing while no error was set.
  const GError* get() const { return error_; }

  // The error's message, for a failure text; "unknown error" when there is none.
  std::string text() const { return error_ && error_->message ? error_->message : "unknown error"; }

  // The D-Bus error name of an error a remote peer answered with ("org.freedesktop.DBus.Error.
  // ServiceUnknown"); empty for any other error and for none.
  std::string remote_name() const {
    if (!error_ || !g_dbus_error_is_remote_error(error_)) return {};
    gchar* name = g_dbus_error_get_remote_error(error_);
    std::string text = name ? name : "";
    g_free(name);
    return text;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace vexo::platform
