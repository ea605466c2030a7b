#pragma once
// Which requests on the hub port may become WebSocket connections. Any path and any
// query qualify, and no Origin is checked: the competition software and any page on
// the network that wants live timing connect here.
#include <optional>
#include <string_view>

namespace valdrin::ws {

/// The parts of an HTTP request that the upgrade depends on.
struct UpgradeRequest {
  bool is_get = false;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool has_host = false;
  std::string_view connection;  // every Connection header value, comma-joined
  std::optional<std::string_view> upgrade;
  std::optional<std::string_view> ws_version;
  std::optional<std::string_view> ws_key;
};

/// How a request that cannot upgrade is answered: a status and no content.
struct UpgradeRefusal {
  unsigned status;
  bool offer_version_13 = false;  // add "Sec-WebSocket-Version: 13" (426 only)
};

/// nullopt when the request may upgrade.
std::optional<UpgradeRefusal> upgrade_refusal(const UpgradeRequest& req);

}  // namespace valdrin::ws
