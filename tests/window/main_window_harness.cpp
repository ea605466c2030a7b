// The real program's start-up and window with the built pages, plus two seams for the
// tests: a connector is started on DEVICE before the window opens (as if the operator
// had connected from an earlier load of the page), and lines on standard input
// inspect the page and the back end:
//
//   harness_main_window DEVICE
//
//   "eval <script>"  runs the script in the window's page; prints "result <JSON>" or
//                    "error <text>"
//   "connector"      prints "connector <running 0|1> <port name>"
//   "windows"        prints "windows <JSON list of the address each window's web view shows>",
//                    the operator window first
//   "close <n>"      closes window n of that list as its close button would; prints "closed"
//
// It binds the program's fixed ports: run it in a network namespace of its own.
#include "device/connector.hpp"
#include "device/serial_state.hpp"
#include "app/startup.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace valdrin;

StateRegistry* g_states = nullptr;

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

/// The toplevel windows that hold a web view, the operator window (the one with the
/// command bridge's page) first.
std::vector<std::pair<GtkWindow*, WebKitWebView*>> web_windows() {
  std::vector<std::pair<GtkWindow*, WebKitWebView*>> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    const bool ours = uri && std::string_view(uri).starts_with("valdrin://");
    found.insert(ours ? found.begin() : found.end(), {GTK_WINDOW(w->data), WEBKIT_WEB_VIEW(child)});
  }
  g_list_free(windows);
  return found;
}

WebKitWebView* find_view() {
  const auto windows = web_windows();
  return windows.empty() ? nullptr : windows.front().second;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer(std::string("error ") + (error ? error->message : "no value"));
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  answer(std::string("result ") + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(raw);
    std::fflush(nullptr);
    std::_Exit(0);  // the test has gone
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("eval ")) {
    WebKitWebView* view = find_view();
    if (!view) {
      answer("error no web view");
    } else {
      const std::string script = line.substr(5);
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated,
                                          nullptr);
    }
  } else if (line == "connector") {
    auto shared = g_states->get<SharedState>();
    std::lock_guard lock(shared->mutex);
    answer("connector " + std::to_string(shared->data.running ? 1 : 0) + " " + shared->data.connector_port);
  } else if (line == "windows") {
    nlohmann::json uris = nlohmann::json::array();
    for (const auto& [window, view] : web_windows()) {
      const char* uri = webkit_web_view_get_uri(view);
      uris.push_back(uri ? uri : "");
    }
    answer("windows " + uris.dump());
  } else if (line.starts_with("close ")) {
    const auto windows = web_windows();
    const std::size_t n = std::stoul(line.substr(6));
    if (n < windows.size()) gtk_window_close(windows[n].first);
    answer(n < windows.size() ? "closed" : "error no such window");
  } else {
    answer("error unknown request");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: harness_main_window DEVICE\n";
    return 2;
  }
  const std::string device = argv[1];
  const int status = app_main([&](ShellLaunch& launch) {
    g_states = &launch.commands->states;
    device::start_connector(task_runtime(), g_states->get<WsHub>(), g_states->get<SharedState>(),
                            *g_states->get<SerialState>(), device, std::nullopt);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    shell::run_window(launch);
  });
  std::fflush(nullptr);
  std::_Exit(status);
}
