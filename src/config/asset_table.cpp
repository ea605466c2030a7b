/*
 * Looks up, decodes and chooses embedded front-end files. find hashes a key to its one possible
 * slot, decode_asset inflates the entry, and resolve_asset maps a web-view path to an entry with
 * fallbacks.
 */
#include "config/asset_table.hpp"

#include "config/asset_hash.hpp"

#include <brotli/decode.h>
#include <spdlog/logger.h>

namespace valdrin {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entries.empty() || seeds.empty()) return nullptr;
  const auto& e = entries[asset_slot(key, seeds.data(), seeds.size(), entries.size())];
  // Every key, present or not, maps to some slot, so the stored key must match for a hit.
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> decode_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  const auto rc = BrotliDecoderDecompress(entry.brotli.size(), reinterpret_cast<const std::uint8_t*>(entry.brotli.data()),
                                          &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that decodes to more or fewer bytes than the recorded size counts as damaged.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
  return out;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path, spdlog::logger& log) {
  std::string path(request_path.starts_with('/') ? request_path.substr(1) : request_path);
  if (path.empty()) path = "index.html";
  if (auto* e = table.find("/" + path)) return e;

  const auto fallback = [&](const std::string& next) -> const AssetEntry* {
    log.debug("Asset `{}` not found; fallback to {}", path, next);
    return table.find("/" + next);
  };
  // For "/about" the tries are "/about", "/about.html", "/about/index.html", then "/index.html".
  if (auto* e = fallback(path + ".html")) return e;
  if (auto* e = fallback(path + "/index.html")) return e;
  return fallback("index.html");
}

}  // namespace valdrin
