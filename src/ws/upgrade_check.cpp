/*
 * Decides from a request's parsed header values whether it may become a WebSocket connection. It
 * checks the method, the HTTP version and Host, the Connection and Upgrade tokens, the WebSocket
 * version and the key, in that order. Tokens compare without regard to ASCII case.
 */
#include "ws/upgrade_check.hpp"

namespace valdrin::ws {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits on commas and trims spaces and tabs around each element, so "keep-alive, Upgrade" matches
// "upgrade". An empty list matches nothing.
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A key is 16 random bytes in base64: 24 characters. The WebSocket library refuses
// longer ones with a page of its own, so they are refused here first.
constexpr std::size_t kMaxKeyLength = 24;

}  // namespace

// The first failing check decides, so a POST gets 405 whatever its headers.
std::optional<UpgradeRefusal> upgrade_refusal(const UpgradeRequest& req) {
  if (!req.is_get) return UpgradeRefusal{405};
  if (req.version != 11 || !req.has_host) return UpgradeRefusal{400};
  if (!has_token(req.connection, "upgrade")) return UpgradeRefusal{400};
  if (!req.upgrade || !iequals(trim_ows(*req.upgrade), "websocket")) return UpgradeRefusal{400};
  if (!req.ws_version) return UpgradeRefusal{400};
  // Only a version other than 13 gets 426 with the offered version; a missing version is a plain
  // 400.
  if (trim_ows(*req.ws_version) != "13") return UpgradeRefusal{426, true};
  if (!req.ws_key || req.ws_key->empty() || req.ws_key->size() > kMaxKeyLength) return UpgradeRefusal{400};
  return std::nullopt;
}

}  // namespace valdrin::ws
