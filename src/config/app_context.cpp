/*
 * Builds the program's built-in configuration from literals: identity, package, development URL,
 * the one fixed-size main window, capabilities, embedded assets, icon and permissions. Building
 * throws when the version or URL literal does not parse. SemVer gives strict three-part version
 * parsing and printing, and AppContext::window looks windows up by label.
 */
#include "config/app_context.hpp"

#include <glib.h>

#include <charconv>
#include <stdexcept>

namespace valdrin {

namespace {

// A literal that g_uri_parse rejects throws with GLib's message, and the GError is freed before
// the throw.
void require_url(const char* text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text, G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string msg = std::string("invalid URL ") + text + ": " + error->message;
    g_error_free(error);
    throw std::invalid_argument(msg);
  }
  g_uri_unref(uri);
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Brenmoor FDS Nalvo to Equipe bridge";
  // Minimum and maximum width are equal and resizing is off, so the width stays 475 while the
  // height is bounded by 650 and 800.
  w.width = 475;
  w.height = 800;
  w.min_width = 475;
  w.min_height = 650;
  w.max_width = 475;
  w.max_height = 800;
  w.resizable = false;
  w.maximizable = false;
  w.zoom_hotkeys = false;
  w.devtools = false;
  return w;
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') throw std::invalid_argument("invalid version " + std::string(text));
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // Each part needs digits, must fit in an unsigned and may not have a leading zero. "1.0.6"
    // gives 1, 0 and 6, while "01.0.6", "1.0" and "1.0.6-rc" all throw.
    if (ec != std::errc() || next == p || (*p == '0' && next - p > 1))
      throw std::invalid_argument("invalid version " + std::string(text));
    p = next;
  }
  if (p != end) throw std::invalid_argument("invalid version " + std::string(text));
  return v;
}

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const WindowConfig& AppContext::window(std::string_view label) const {
  // If two windows share a label, the first one in the table is returned.
  for (const auto& w : windows)
    if (w.label == label) return w;
  throw std::out_of_range("no window " + std::string(label));
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.product_name = "Valdrin";
  ctx.version = SemVer::parse("1.0.6");
  ctx.identifier = "com.valdrin.app";
  ctx.package = {"Valdrin", "1.0.6", "valdrin", "", ""};
  ctx.dev_url = "http://localhost:5173/";
  require_url(ctx.dev_url.c_str());
  ctx.frontend_dist = "../dist";
  // The .ico and .icns files are Windows and macOS formats: not shipped on Linux.
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"};
  ctx.windows = {main_window()};
  ctx.capabilities = {"default", "opener-perms", "window-perms"};
  ctx.assets = embedded_asset_table();
  ctx.default_icon = embedded_window_icon();
  ctx.permissions = build_permission_set();
  return ctx;
}

// Runs on the thread that build_context_on_thread starts; an exception here becomes that thread's
// error text.
AppContext run_context_thread() { return build_app_context(); }

}  // namespace valdrin
