#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gerror.h"
#include "shell/autostart.h"
#include "shell/bridge.h"
#include "shell/status_notifier.h"
#include "shell/web_view_tuning.h"
#include "shell/xembed_tray.h"

// GtkStatusIcon is the one tray icon GTK 3 offers on X11; it is deprecated in favour of nothing.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexo {
namespace {

constexpr auto main_thread_wait = std::chrono::seconds(30);

// The test hook: when this variable holds a script, it runs as the body of an async function
// each time the interface has loaded, and its outcome is printed on standard output; WebKit then
// writes the page's console messages to the standard error stream. Unset, nothing runs.
constexpr const char* probe_variable = "VEXO_SHELL_PROBE";

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GdkPixbuf* pixbuf_from_rgba(const TrayImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Status check_image(const TrayImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return failure("the tray image's pixels do not match its size");
  }
  return {};
}

}  // namespace

class GtkMainWindow;
class GtkTray;

struct GtkShell::Impl {
  std::vector<std::string> arguments;
  std::thread::id main_thread = std::this_thread::get_id();

  std::string identifier = std::string(application_identifier);
  bool single_instance = false;
  SecondInstanceHandler on_second_instance;
  bool opener = false;
  bool dialog = false;
  std::optional<XdgAutostart> autostart;
  CommandHandler command_handler;
  SetupRoutine setup;
  WindowEventHandler window_event_handler;

  const AppContext* context = nullptr;
  GtkApplication* application = nullptr;
  bool forwarded = false;
  int exit_code = 0;

  std::mutex mutex;  // guards `window` and `trays` against lookups from other threads
  std::unique_ptr<GtkMainWindow> window;
  std::map<std::string, std::unique_ptr<GtkTray>, std::less<>> trays;

  WebKitWebView* view = nullptr;
  // Raised with every new document, so that an answer meant for an earlier page is dropped
  // instead of settling a call of the same number on the new one.
  std::uint64_t page_generation = 0;
  std::optional<std::string> probe_script;
  bool probe_done = false;  // on the page loaded last
  // Test builds only: started by WebKitWebDriver with --automation, the window's view is the one
  // the driver controls.
  bool automation = false;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs `job` on the main thread and waits for its result.
  template <typename T>
  T run_and_wait(std::function<T()> job, T timed_out) {
    if (on_main_thread()) return job();
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    post_to_main([promise, job = std::move(job)] { promise->set_value(job()); });
    if (result.wait_for(main_thread_wait) != std::future_status::ready) return timed_out;
    return result.get();
  }

  void evaluate(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  void settle(std::uint64_t generation, std::uint64_t id, const Expected<std::string>& result) {
    if (generation != page_generation) return;
    evaluate(settle_script(id, result));
  }

  std::function<void(Expected<std::string>)> reply_channel(std::uint64_t id) {
    auto used = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = page_generation;
    return [this, used, generation, id](Expected<std::string> result) {
      if (used->exchange(true)) return;
      post_to_main([this, generation, id, result = std::move(result)] { settle(generation, id, result); });
    };
  }

  Status create_window();
  WebKitWebView* create_web_view();
  // The address of the interface's own page: the only page the window ever shows.
  std::string interface_page() const;
  void load_interface_after(WebKitWebProcessTerminationReason reason);
#ifdef VEXO_TEST_HOOKS
  void allow_automation(WebKitWebContext* web_context);
#endif
  void handle_message(const std::string& text);
  void handle_invoke(std::uint64_t id, InvokeRequest request);
  void open_folder_dialog(std::uint64_t id, const FolderDialogRequest& request);
  void run_probe();
};

// ---------------------------------------------------------------------------------------------
// The window "main".

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(GtkShell::Impl& shell, GtkWidget* widget) : shell_(shell), widget_(widget) {
    g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkMainWindow*>(data);
                       WindowEvent event{WindowEvent::Kind::close_requested};
                       if (self->shell_.window_event_handler) self->shell_.window_event_handler(*self, event);
                       return event.prevent_close ? TRUE : FALSE;
                     }),
                     this);
    // The window is never destroyed on purpose; if the toolkit does it anyway (a close nobody
    // prevented), later calls find it gone instead of touching a dead widget.
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<GtkMainWindow*>(data);
                       self->widget_ = nullptr;
                       self->shell_.view = nullptr;
                     }),
                     this);
  }

  Status show() override {
    return act([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); }, Waits::for_page);
  }
  Status unminimize() override {
    return act([](GtkWindow* window) { gtk_window_deiconify(window); }, Waits::for_page);
  }
  Status set_focus() override {
    return act([](GtkWindow* window) { gtk_window_present(window); }, Waits::for_page);
  }
  Status hide() override { return act([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); }, Waits::no); }

  GtkWindow* gtk_window() const { return widget_ ? GTK_WINDOW(widget_) : nullptr; }

  // On the main thread, once the page has loaded (or failed to): steps that waited for it run.
  void page_ready() {
    if (page_ready_) return;
    page_ready_ = true;
    auto steps = std::move(waiting_);
    waiting_.clear();
    for (auto step : steps) {
      if (widget_) step(GTK_WINDOW(widget_));
    }
  }

 private:
  // Until the page has loaded, showing the window waits for it (a second and a half at most), so
  // that the window opens on the page instead of on an empty view that fills in later. Hiding
  // drops the steps still waiting.
  enum class Waits { no, for_page };
  static constexpr guint page_wait_ms = 1500;

  void run(void (*step)(GtkWindow*), Waits waits) {
    if (waits == Waits::no) waiting_.clear();
    if (waits == Waits::for_page && !page_ready_) {
      waiting_.push_back(step);
      if (!deadline_set_) {
        deadline_set_ = true;
        g_timeout_add(page_wait_ms, +[](gpointer data) -> gboolean {
          static_cast<GtkMainWindow*>(data)->page_ready();
          return G_SOURCE_REMOVE;
        }, this);
      }
      return;
    }
    if (widget_) step(GTK_WINDOW(widget_));
  }

  // On the main thread the step runs (or waits) at once and reports a missing window; from
  // elsewhere it is queued in order behind earlier steps.
  Status act(void (*step)(GtkWindow*), Waits waits) {
    if (shell_.on_main_thread()) {
      if (!widget_) return failure("the window is gone");
      run(step, waits);
      return {};
    }
    post_to_main([this, step, waits] { run(step, waits); });
    return {};
  }

  GtkShell::Impl& shell_;
  GtkWidget* widget_;
  bool page_ready_ = false;
  bool deadline_set_ = false;
  std::vector<void (*)(GtkWindow*)> waiting_;
};

// ---------------------------------------------------------------------------------------------
// The tray icon.

class GtkTray final : public TrayIcon {
 public:
  GtkTray(GtkShell::Impl& shell, TrayIconSpec spec) : shell_(shell), spec_(std::move(spec)) {}
  ~GtkTray() override {
    status_notifier_.reset();
    if (menu_) gtk_widget_destroy(menu_);
    if (icon_) g_object_unref(icon_);
  }

  // On the main thread.
  Status create() {
    if (auto checked = check_image(spec_.image); !checked) return checked;
    apply_menu(spec_.menu);
    start_status_notifier();
    return {};
  }

  Status set_icon(TrayImage image) override {
    if (auto checked = check_image(image); !checked) return checked;
    on_main([this, image = std::move(image)] {
      spec_.image = image;
      if (icon_) apply_image(image);
      if (status_notifier_) status_notifier_->set_image(image);
    });
    return {};
  }

  Status set_tooltip(std::string text) override {
    on_main([this, text = std::move(text)] {
      spec_.tooltip = text;
      if (icon_) gtk_status_icon_set_tooltip_text(icon_, text.c_str());
      if (status_notifier_) status_notifier_->set_tooltip(text);
    });
    return {};
  }

  Status set_menu(TrayMenu menu) override {
    on_main([this, menu = std::move(menu)] {
      apply_menu(menu);
      if (status_notifier_) status_notifier_->set_menu(menu);
    });
    return {};
  }

 private:
  void on_main(std::function<void()> job) {
    if (shell_.on_main_thread()) job();
    else post_to_main(std::move(job));
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    if (!self->spec_.on_icon) return FALSE;
    TrayIconEvent event;
    event.kind = button->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click
                                                   : TrayIconEvent::Kind::click;
    event.button = button->button == 1   ? MouseButton::left
                   : button->button == 3 ? MouseButton::right
                                         : MouseButton::middle;
    event.state = button->type == GDK_BUTTON_RELEASE ? MouseButtonState::up : MouseButtonState::down;
    self->spec_.on_icon(event);
    return FALSE;  // the toolkit still opens the menu on a right click
  }

  void apply_image(const TrayImage& image) {
    GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
  }

  void apply_menu(const TrayMenu& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* widget = item.kind == TrayMenuItem::Kind::separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(item.label.c_str());
      if (item.kind == TrayMenuItem::Kind::item) {
        gtk_widget_set_sensitive(widget, item.enabled);
        g_object_set_data_full(G_OBJECT(widget), "vexo-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                           auto* self = static_cast<GtkTray*>(data);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "vexo-item-id"));
                           if (self->spec_.on_menu && id) self->spec_.on_menu(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    if (menu_) gtk_widget_destroy(menu_);
    menu_ = menu;
  }

  void popup() {
    if (menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
  }

  // The lamp in the XEmbed tray, there only while no StatusNotifier host shows it. The icon is
  // made and dropped, never hidden and shown again: GTK's tray icon, shown again after it was
  // hidden, throws GDK's count of its window's frozen updates off, and GDK says so with a
  // Gdk-CRITICAL on the standard error stream.
  void offer_xembed_icon(bool wanted) {
    if (wanted == (icon_ != nullptr)) return;
    if (!wanted) {
      g_object_unref(icon_);
      icon_ = nullptr;
      return;
    }
    icon_ = gtk_status_icon_new();
    apply_image(spec_.image);
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint32, gpointer data) {
                       static_cast<GtkTray*>(data)->popup();
                     }),
                     this);
    g_signal_connect(icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                       auto* self = static_cast<GtkTray*>(data);
                       if (self->spec_.menu_on_left_click) self->popup();
                     }),
                     this);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
  }

  // No StatusNotifier host shows the lamp: it goes to the XEmbed tray. Where there is none either,
  // nothing on the screen leads back to a hidden window, so the program says once how to get it.
  void fall_back_to_xembed() {
    offer_xembed_icon(true);
    if (told_nowhere_ || xembed_tray_present()) return;
    told_nowhere_ = true;
    const std::string product = shell_.context ? shell_.context->product_name : spec_.id;
    std::fprintf(stderr,
                 "no notification area can show the lamp here (neither a StatusNotifierItem host nor an "
                 "XEmbed tray): start %s again to show its window\n",
                 product.c_str());
  }

  // Today's desktops show tray icons through a StatusNotifierWatcher and host on the session bus
  // and no longer embed XEmbed icons; older ones do only the latter. The lamp is offered both
  // ways and the XEmbed icon is visible only while no host shows the StatusNotifierItem, which
  // the item reports at start and whenever a panel comes or goes.
  void start_status_notifier() {
    platform::GErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus) {
      fall_back_to_xembed();
      return;
    }
    StatusNotifierItem::Look look{shell_.identifier, shell_.context ? shell_.context->product_name : spec_.id,
                                  spec_.image, spec_.tooltip, spec_.menu};
    StatusNotifierItem::Handlers handlers;
    handlers.on_menu = [this](const std::string& id) {
      if (spec_.on_menu) spec_.on_menu(id);
    };
    handlers.on_icon = [this](const TrayIconEvent& event) {
      if (spec_.menu_on_left_click && event.button == MouseButton::left) popup();
      else if (spec_.on_icon) spec_.on_icon(event);
    };
    handlers.on_context_menu = [this](int, int) { popup(); };
    // No XEmbed icon until the item knows whether a host shows it, so that no desktop ever shows two.
    handlers.on_shown_changed = [this](bool shown) {
      if (shown) offer_xembed_icon(false);
      else fall_back_to_xembed();
    };
    auto item = StatusNotifierItem::create(bus, std::move(look), std::move(handlers));
    g_object_unref(bus);
    if (!item) {
      std::fprintf(stderr, "the tray icon is shown in the XEmbed tray only: %s\n", item.error().c_str());
      fall_back_to_xembed();
      return;
    }
    status_notifier_ = std::move(*item);
  }

  GtkShell::Impl& shell_;
  TrayIconSpec spec_;
  GtkStatusIcon* icon_ = nullptr;  // only while the XEmbed tray is offered the lamp
  GtkWidget* menu_ = nullptr;
  bool told_nowhere_ = false;
  std::unique_ptr<StatusNotifierItem> status_notifier_;
};

// ---------------------------------------------------------------------------------------------
// The page: assets, navigation, the bridge.

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_of(uri ? uri : "");
  std::optional<std::string> body;
  if (path && shell->context) body = lookup_asset(shell->context->assets, *path);
  if (!body) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  const gsize size = body->size();
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(asset_content_type(*path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The window shows the interface's own page and nothing else, not even another address of
    // its assets: any other page would replace the interface with nothing to bring it back. The
    // page itself is loaded again (a reload, a new start after its web process ended); links go
    // to the browser only through the program's commands.
    if (uri && uri == shell->interface_page()) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  shell->handle_message(message);
}

}  // namespace

#ifdef VEXO_TEST_HOOKS
namespace {

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell::Impl*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context->product_name.c_str());
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(shell->context->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), shell);
}

}  // namespace

// The driver asks for the application's name and version when its session starts, and for a
// browsing context to drive: that is the main window's view, never a new one.
void GtkShell::Impl::allow_automation(WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started), this);
}
#endif

WebKitWebView* GtkShell::Impl::create_web_view() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, std::string(asset_scheme).c_str(), serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(asset_scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = "script-message-received::" + std::string(bridge_handler_name);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, std::string(bridge_handler_name).c_str());

#ifdef VEXO_TEST_HOOKS
  if (automation) allow_automation(web_context);
#endif
  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content,
                                                "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // WebKitWebDriver takes its screenshots from the compositor's output, which drawing in software
  // never hands over: a driven window keeps WebKit's own acceleration policy.
  tune_web_view(web_view, context->main_window.background_rgb,
                automation ? WebViewDrawing::as_webkit_chooses : WebViewDrawing::software);

  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef VEXO_TEST_HOOKS
  // A probe may report its steps on the console before its outcome, for a test that follows the
  // page through a reload.
  if (probe_script) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  g_signal_connect(web_view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(web_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window, ever
                   }),
                   nullptr);
  g_signal_connect(web_view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<GtkShell::Impl*>(data)->load_interface_after(reason);
                   }),
                   this);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* shell = static_cast<GtkShell::Impl*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       ++shell->page_generation;
                       shell->probe_done = false;
                     }
                     if (event == WEBKIT_LOAD_FINISHED) {
                       if (shell->window) shell->window->page_ready();
                       shell->run_probe();
                     }
                   }),
                   this);
  return web_view;
}

std::string GtkShell::Impl::interface_page() const {
  return context->development_url ? *context->development_url
                                  : std::string(asset_origin) + context->main_window.page;
}

// A web process that ended (killed, out of memory with a large plant, crashed) leaves the view
// with its last picture, deaf to clicks, and WebKit starts no new one by itself. The interface is
// loaded again in a new one, and starts as after a language switch; answers still owed to the
// old page are dropped with its generation.
void GtkShell::Impl::load_interface_after(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "the program ended it"
                                                                       : "it crashed or was killed";
  std::fprintf(stderr, "the window's web process ended (%s); loading the interface again\n", why);
  webkit_web_view_load_uri(view, interface_page().c_str());
}

Status GtkShell::Impl::create_window() {
  const WindowConfig& config = context->main_window;
  GtkWidget* widget = gtk_application_window_new(application);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_focus_on_map(gtk_window, config.focused_when_shown);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);

  if (auto icon = lookup_asset(context->icon_files, context->window_icon)) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->data()), icon->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_icon(gtk_window, pixbuf);
        gtk_window_set_default_icon(pixbuf);
      }
    } else {
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }

  // The X window itself starts in the page's colour: without a background of its own, a newly
  // mapped window shows black until the toolkit first draws it.
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* realized, gpointer data) {
                     const GdkRGBA colour = colour_of(*static_cast<const std::uint32_t*>(data));
                     GdkWindow* window = gtk_widget_get_window(realized);
                     if (window) gdk_window_set_background_rgba(window, &colour);
                   }),
                   const_cast<std::uint32_t*>(&config.background_rgb));

  view = create_web_view();
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  webkit_web_view_load_uri(view, interface_page().c_str());

  std::lock_guard lock(mutex);
  window = std::make_unique<GtkMainWindow>(*this, widget);
  if (config.visible_when_created) gtk_widget_show(widget);
  return {};
}

void GtkShell::Impl::handle_message(const std::string& text) {
  // Only the Assistant's own page may talk to the shell; whatever else might end up in the view
  // is not listened to.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !is_app_uri(uri, context->development_url)) return;

  auto parsed = parse_bridge_message(text);
  if (auto* rejection = std::get_if<BridgeRejection>(&parsed)) {
    if (rejection->id) settle(page_generation, *rejection->id, failure(rejection->error));
    return;
  }
  auto& message = std::get<BridgeMessage>(parsed);
  const std::string_view kind = bridge_request_kind(message);
  if (kind != "invoke" && !context->grants(context->main_window.label, kind)) {
    settle(page_generation, message.id, failure("the page may not use " + std::string(kind)));
    return;
  }
  if (auto* invoke = std::get_if<InvokeRequest>(&message.request)) {
    handle_invoke(message.id, std::move(*invoke));
  } else if (auto* folder = std::get_if<FolderDialogRequest>(&message.request)) {
    if (!dialog) {
      settle(page_generation, message.id, failure("the folder dialog is not available"));
      return;
    }
    open_folder_dialog(message.id, *folder);
  } else {
    settle(page_generation, message.id,
           app_info_json(context->product_name, context->version, context->identifier));
  }
}

void GtkShell::Impl::handle_invoke(std::uint64_t id, InvokeRequest request) {
  CommandCall call{request.command, std::move(request.arguments), reply_channel(id)};
  // A copy of the channel, so the call can still be answered when the handler declines it.
  auto reply = call.reply;
  const bool handled = command_handler && command_handler(call);
  if (!handled) reply(failure("Command " + request.command + " not found"));
}

void GtkShell::Impl::open_folder_dialog(std::uint64_t id, const FolderDialogRequest& request) {
  GtkWindow* parent = window ? window->gtk_window() : nullptr;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      request.title.value_or("Choose a folder").c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  auto* reply = new std::function<void(Expected<std::string>)>(reply_channel(id));
  g_object_set_data_full(G_OBJECT(chooser), "vexo-reply", reply,
                         [](gpointer data) { delete static_cast<std::function<void(Expected<std::string>)>*>(data); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer) {
                     auto* answer = static_cast<std::function<void(Expected<std::string>)>*>(
                         g_object_get_data(G_OBJECT(dialog), "vexo-reply"));
                     std::string value = "null";
                     bool ok = true;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       gchar* text = name ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
                       if (text) value = json::quote(text);
                       else if (name) ok = false;
                       g_free(text);
                       g_free(name);
                     }
                     if (ok) (*answer)(value);
                     else (*answer)(failure("the chosen folder's name is not valid text"));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   nullptr);
  gtk_widget_show(chooser);
}

void GtkShell::Impl::run_probe() {
  if (probe_done || !probe_script || !view) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri, context->development_url)) return;
  probe_done = true;
  // The load can be reported finished while the document is still interactive, before the page's
  // module has run and set up its bridge; a probe started then works against a page that is not
  // there yet. So the probe's body runs once the document is complete.
  const std::string body =
      "await new Promise((resolve) => {\n"
      "  if (document.readyState === \"complete\") resolve();\n"
      "  else window.addEventListener(\"load\", () => resolve(), { once: true });\n"
      "});\n" +
      *probe_script;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        platform::GErrorHolder error;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                error.out());
        if (!value) {
          std::printf("vexo-probe-error: %s\n", error.text().c_str());
        } else {
          // A text is printed as it is, so a probe can choose the form of its own outcome.
          gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
          std::printf("vexo-probe: %s\n", text ? text : "undefined");
          g_free(text);
          g_object_unref(value);
        }
        std::fflush(stdout);
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// GtkShell.

GtkShell::GtkShell(std::vector<std::string> arguments) : impl_(std::make_unique<Impl>()) {
  impl_->arguments = std::move(arguments);
#ifdef VEXO_TEST_HOOKS
  // Test builds only: a script to run in the page once it has loaded, for whole-program tests.
  if (const char* probe = std::getenv(probe_variable); probe && *probe) impl_->probe_script = probe;
  // Test builds only: WebKitWebDriver starts the program with this argument to drive its window.
  for (const auto& argument : impl_->arguments) {
    if (argument == "--automation") impl_->automation = true;
  }
#endif
}

GtkShell::~GtkShell() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->trays.clear();
  }
  if (impl_->application) g_object_unref(impl_->application);
}

void GtkShell::register_single_instance(std::string identifier, SecondInstanceHandler handler) {
  impl_->single_instance = true;
  impl_->identifier = std::move(identifier);
  impl_->on_second_instance = std::move(handler);
}

void GtkShell::register_opener() { impl_->opener = true; }
void GtkShell::register_dialog() { impl_->dialog = true; }

void GtkShell::register_autostart(std::string product_name, std::vector<std::string> launch_arguments) {
  impl_->autostart.emplace(std::move(product_name), std::move(launch_arguments));
}

void GtkShell::register_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkShell::register_setup(SetupRoutine setup) { impl_->setup = std::move(setup); }
void GtkShell::register_window_event_handler(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}

Expected<GtkShell::Instance> GtkShell::build(const AppContext& context) {
  Impl& impl = *impl_;
  impl.context = &context;
  // As for the web view's policy below: WebKitWebDriver's screenshots never come from a window
  // that GTK draws without OpenGL (test builds only; `automation` is never set in the program as
  // it ships).
  if (!impl.automation) prefer_drawing_without_gl();
  if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open the display");

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impl.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl.application = gtk_application_new(impl.identifier.c_str(), flags);
  if (!impl.application) return failure("invalid application identifier " + impl.identifier);
  g_signal_connect(impl.application, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
                     auto* shell = static_cast<Impl*>(data);
                     // The first start's own command line arrives here too; it was read already.
                     if (!g_application_command_line_get_is_remote(line)) return 0;
                     std::vector<std::string> arguments;
                     gchar** argv = g_application_command_line_get_arguments(line, nullptr);
                     for (gchar** at = argv; at && *at; ++at) arguments.emplace_back(*at);
                     g_strfreev(argv);
                     const gchar* folder = g_application_command_line_get_cwd(line);
                     if (shell->on_second_instance) shell->on_second_instance(std::move(arguments), folder ? folder : "");
                     return 0;
                   }),
                   &impl);

  platform::GErrorHolder error;
  if (!g_application_register(G_APPLICATION(impl.application), nullptr, error.out())) {
    return failure("cannot register the application: " + error.text());
  }
  if (g_application_get_is_remote(G_APPLICATION(impl.application))) {
    impl.forwarded = true;
    return Instance::forwarded;
  }

  if (auto created = impl.create_window(); !created) return failure(created.error());
  if (impl.setup) {
    if (auto done = impl.setup(); !done) return failure(done.error());
  }
  return Instance::primary;
}

int GtkShell::run() {
  Impl& impl = *impl_;
  if (!impl.application) return 1;
  std::vector<char*> argv;
  for (auto& argument : impl.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A hidden window and a tray icon are enough to keep running: only exit() ends the loop.
  if (!impl.forwarded) g_application_hold(G_APPLICATION(impl.application));
  const int status = g_application_run(G_APPLICATION(impl.application), static_cast<int>(argv.size() - 1), argv.data());
  return impl.forwarded ? status : impl.exit_code;
}

Status GtkShell::emit(std::string_view name, std::string payload_json) {
  auto script = event_script(name, payload_json);
  if (!script) return failure(script.error());
  post_to_main([impl = impl_.get(), script = std::move(*script)] { impl->evaluate(script); });
  return {};
}

Status GtkShell::create_tray_icon(TrayIconSpec spec) {
  return impl_->run_and_wait<Status>(
      [impl = impl_.get(), spec = std::move(spec)]() mutable -> Status {
        std::lock_guard lock(impl->mutex);
        if (impl->trays.contains(spec.id)) return failure("a tray icon with the id " + spec.id + " exists");
        std::string id = spec.id;
        auto tray = std::make_unique<GtkTray>(*impl, std::move(spec));
        if (auto created = tray->create(); !created) return created;
        impl->trays.emplace(std::move(id), std::move(tray));
        return {};
      },
      failure("the main thread did not answer"));
}

TrayIcon* GtkShell::tray_by_id(std::string_view id) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->trays.find(id);
  return found == impl_->trays.end() ? nullptr : found->second.get();
}

Window* GtkShell::window_by_label(std::string_view label) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->context || label != impl_->context->main_window.label) return nullptr;
  return impl_->window.get();
}

Status GtkShell::autostart_enable(const AutostartEntry& entry) {
  if (!impl_->autostart) return failure("autostart is not available");
  return impl_->autostart->enable(entry);
}

Expected<bool> GtkShell::autostart_is_enabled() {
  if (!impl_->autostart) return failure("autostart is not available");
  return impl_->autostart->is_enabled();
}

Status GtkShell::autostart_disable() {
  if (!impl_->autostart) return failure("autostart is not available");
  return impl_->autostart->disable();
}

Status GtkShell::open_url(std::string_view url) {
  if (!impl_->opener) return failure("the opener is not available");
  if (auto allowed = check_browser_url(url); !allowed) return allowed;
  return impl_->run_and_wait<Status>(
      [address = std::string(url)]() -> Status {
        platform::GErrorHolder error;
        GObjectPtr<GAppLaunchContext> launch(new_launch_context());
        if (!g_app_info_launch_default_for_uri(address.c_str(), launch.get(), error.out())) {
          return failure("cannot open " + address + ": " + error.text());
        }
        return {};
      },
      failure("the main thread did not answer"));
}

Expected<std::string> GtkShell::executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return failure("cannot find the running program: " + error.message());
  return path.string();
}

void GtkShell::exit(int code) {
  post_to_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->application) g_application_quit(G_APPLICATION(impl->application));
  });
}

void GtkShell::run_on_main_thread(std::function<void()> job) { post_to_main(std::move(job)); }

}  // namespace vexo
