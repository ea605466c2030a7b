/*
 * Lets pages open new windows. The create signal builds a web view related to the opener and
 * sharing its settings; ready-to-show wraps that view in a top-level window sized from the
 * geometry the page asked for. The window follows the page's title and is destroyed when the page
 * closes itself.
 */
#include "shell/popup_window.hpp"

#include "main/app_log.hpp"

#include <gtk/gtk.h>

namespace valdrin::shell {

namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 540;

void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void on_ready_to_show(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Seeded with the defaults; a width or height reported as zero or less falls back to 960 by 540.
  GdkRectangle geometry{0, 0, kDefaultWidth, kDefaultHeight};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : kDefaultWidth,
                              geometry.height > 0 ? geometry.height : kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  gtk_widget_show_all(window);
  const char* uri = webkit_web_view_get_uri(view);
  app_log::get("valdrin::shell")->info("window opened for {}", uri ? uri : "");
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  // A content manager of its own: the new window's pages get no command bridge.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                            webkit_web_view_get_settings(opener), "user-content-manager", content,
                                            nullptr));
  // The view holds the content manager now, so this reference can go.
  g_object_unref(content);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
  return GTK_WIDGET(view);
}

}  // namespace

void allow_popup_windows(WebKitWebView* view) {
  // Allowed without a user gesture; the create handler supplies the view WebKit needs for each new
  // window.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace valdrin::shell
