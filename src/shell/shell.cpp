#include "shell/shell.hpp"

#include "main/app_log.hpp"
#include "main/reload_pacing.hpp"
#include "platform/small_file.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/glib_log.hpp"
#include "shell/popup_window.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <utility>

namespace valdrin::shell {

namespace {

/// Milliseconds since the program started (its core, for the window's own process), from
/// its start time in /proc.
long uptime_ms(int program_pid) {
  const std::string stat = program_pid ? "/proc/" + std::to_string(program_pid) + "/stat" : "/proc/self/stat";
  const std::string text = platform::read_small_file(stat).value_or(std::string());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // Field 22 (starttime); the text after ")" starts at field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long hz = sysconf(_SC_CLK_TCK);
  return static_cast<long>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000 - start_ticks * 1000 / hz);
}

GdkPixbuf* icon_pixbuf(const RgbaIcon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitWebContext* make_web_context(const AppHandle& app) {
  // Local storage lives in the per-user data folder, so that it persists across runs.
  std::string error;
  const auto data = app.app_data_dir(&error);
  const auto cache = app.app_cache_dir(&error);
  if (!data || !cache) throw FatalError("error while running the application: no folder for web view data: " + error);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

struct Window {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  int program_pid = 0;
};

void on_realize(GtkWidget* widget, gpointer) {
  // No maximise control: only moving, minimising and closing.
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
  w->loaded = true;
  app_log::get(kAssetLogTarget)->info("page {} loaded {} ms after process start", webkit_web_view_get_uri(view),
                                      uptime_ms(w->program_pid));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  app_log::get(kAssetLogTarget)->error("loading {} failed: {}", uri, error->message);
  return FALSE;
}

/// The GL renderer when it draws on the CPU, else empty. Read before WebKit or GTK touch
/// EGL, since the probe ends its own use of the display. WebKit's environment switches
/// for compositing win over it.
std::string software_gl_renderer() {
  if (g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") || g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return {};
  std::string renderer = gl_renderer_name(gdk_display_get_default());
  return is_software_renderer(renderer) ? renderer : std::string();
}

/// With a GPU, WebKit's GL compositing is what keeps the page cheap. On a software
/// rasteriser every composited frame is a full-window GL draw on the CPU (a one-text page
/// updated 100 times a second then costs half a core). Painting without compositing still
/// repaints the whole view on this WebKitGTK, but that costs a sixth of it (bench/window_cpu.py).
void choose_compositing(WebKitSettings* settings, const std::string& software_renderer) {
  if (software_renderer.empty()) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  app_log::get(kAssetLogTarget)->info("GL renderer \"{}\" draws on the CPU: the web view paints without GPU compositing",
                                      software_renderer);
}

struct Reload {
  WebKitWebView* view = nullptr;
  ReloadPacing pacing;
  guint timer = 0;
  unsigned number = 0;
};

void reload_now(Reload& r) {
  r.pacing.reloaded(std::chrono::steady_clock::now());
  webkit_web_view_reload(r.view);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Reload the operator's page: at once the first time, then, when the page keeps
  // dying soon after its reload, after a longer pause each time (not in a tight loop).
  auto& r = *static_cast<Reload*>(data);
  const auto next = r.pacing.after_end(std::chrono::steady_clock::now());
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory";
  auto log = app_log::get(kAssetLogTarget);
  if (r.timer) g_source_remove(std::exchange(r.timer, 0));
  if (next.pause.count() == 0) {
    log->error("the web view's process ended ({}); reloading", why);
    reload_now(r);
    return;
  }
  log->error("the web view's process ended ({}); reloading in {} s (try {})", why,
             std::chrono::duration_cast<std::chrono::seconds>(next.pause).count(), next.number);
  r.number = next.number;
  r.timer = g_timeout_add(static_cast<guint>(next.pause.count()), [](gpointer data) -> gboolean {
    auto& r = *static_cast<Reload*>(data);
    r.timer = 0;
    app_log::get(kAssetLogTarget)->info("reloading the page (try {})", r.number);
    reload_now(r);
    return G_SOURCE_REMOVE;
  }, &r);
}

}  // namespace

void run_window(ShellLaunch& launch) {
  try {
    if (launch.program_pid)
      app_log::join(launch.logs_dir);
    else
      app_log::install(launch.logs_dir);
  } catch (const std::exception& e) {
    throw FatalError(std::string("error while running the application: the logging plug-in failed to initialise: ") +
                     e.what());
  }
  route_glib_log_to_app_log();

  if (!gtk_init_check(nullptr, nullptr))
    throw FatalError("error while running the application: cannot open the display");
  const std::string software_renderer = software_gl_renderer();

  const AppContext& ctx = launch.context;
  const WindowConfig& cfg = ctx.window("main");
  g_set_application_name(ctx.product_name.c_str());
  if (GdkPixbuf* icon = icon_pixbuf(ctx.default_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  Window w;
  w.program_pid = launch.program_pid;
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, cfg.title.c_str());
  gtk_window_set_default_size(w.window, cfg.width, cfg.height);
  GdkGeometry limits{};
  limits.min_width = cfg.min_width;
  limits.min_height = cfg.min_height;
  limits.max_width = cfg.max_width;
  limits.max_height = cfg.max_height;
  gtk_window_set_geometry_hints(w.window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(w.window, cfg.resizable);
  gtk_window_set_decorated(w.window, cfg.decorations);
  gtk_window_set_deletable(w.window, cfg.closable);
  if (!cfg.maximizable) g_signal_connect(w.window, "realize", G_CALLBACK(on_realize), nullptr);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* web_context = make_web_context(launch.app);
  register_asset_scheme(web_context, ctx.assets);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  CommandBridge bridge(launch.invoke, ctx.permissions, cfg.label, w.window);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, nullptr));
  bridge.attach(content, w.view);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools);
  choose_compositing(settings, software_renderer);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  Reload reload;
  reload.view = w.view;
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &reload);
  allow_popup_windows(w.view);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  const std::string address = std::string(kAssetScheme) + "://localhost/" + cfg.url;
  webkit_web_view_load_uri(w.view, address.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(GTK_WIDGET(w.window));
    if (cfg.focus) gtk_window_present(w.window);
  }
  app_log::get(kAssetLogTarget)->info("window {} shown {} ms after process start", cfg.label, uptime_ms(w.program_pid));

  gtk_main();
  if (reload.timer) g_source_remove(reload.timer);

  g_object_unref(content);
  g_object_unref(web_context);
}

}  // namespace valdrin::shell
