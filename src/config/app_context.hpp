#pragma once
// AppContext: the application's built-in configuration, built once at start-up on the
// configuration thread and only read afterwards.
#include "config/asset_table.hpp"
#include "config/permissions.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  /// "1.0.6"; throws std::invalid_argument on anything else.
  static SemVer parse(std::string_view text);
  std::string text() const;
};

/// One window of the window table. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a key of the asset table, without the "/"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int max_width = 0, max_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, decorations = true, drag_drop = true;
  bool zoom_hotkeys = false, devtools = false;
};

struct PackageInfo {
  std::string name, version, package_name, authors, description;
};

/// A square RGBA image, rows top to bottom, 4 bytes a pixel.
struct RgbaIcon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  // Identity.
  std::string product_name = "Valdrin";
  SemVer version;
  std::string identifier = "com.valdrin.app";
  PackageInfo package;
  // Build and bundle settings.
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Windows and security.
  std::vector<WindowConfig> windows;
  std::vector<std::string> capabilities;
  PermissionSet permissions;
  // Embedded files.
  AssetTable assets;
  RgbaIcon default_icon;

  /// The window with this label; throws std::out_of_range when there is none.
  const WindowConfig& window(std::string_view label) const;
};

/// Builds every member from the program's literals; throws when a literal does not parse.
AppContext build_app_context();

/// The body of the configuration thread.
AppContext run_context_thread();

/// The default window icon (32 x 32), embedded at build time from icons/.
RgbaIcon embedded_window_icon();

}  // namespace valdrin
