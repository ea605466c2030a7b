#pragma once
// AssetTable: the built front end, embedded at build time as one brotli stream per
// file (22-bit window), keyed by "/" + the file's path, in perfect-hash order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace valdrin {

struct AssetEntry {
  std::string_view key;     // "/index.html"
  std::string_view brotli;  // the compressed file
  std::uint32_t size;       // decoded size in bytes
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // entries[slot]
  std::span<const std::uint32_t> seeds;  // one per bucket

  /// The entry of exactly this key (case-sensitive), or nullptr.
  const AssetEntry* find(std::string_view key) const;
  std::size_t size() const { return entries.size(); }
};

/// Decodes an entry; nullopt when its stream is damaged.
std::optional<std::string> decode_asset(const AssetEntry& entry);

/// Target of the lookup's debug lines in the application log.
constexpr const char* kAssetLogTarget = "valdrin::shell";

/// The entry that answers a request path of the window's web view: the path without
/// one leading "/" (empty: "index.html"), else path + ".html", else path +
/// "/index.html", else "/index.html"; a debug line on `log` before each fallback.
/// nullptr only when "/index.html" is missing too.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path, spdlog::logger& log);

/// The table built from the front end (ui/dist).
AssetTable embedded_asset_table();

}  // namespace valdrin
