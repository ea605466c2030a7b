/*
 * Checks upgrade_refusal against one request that upgrades and against copies of it changed in a
 * single field each, expecting either no refusal or a 405, 400 or 426 status. Also checks the
 * debug text that error_debug_text gives for a system error and a Beast error.
 */
#include "ws/error_text.hpp"
#include "ws/upgrade_check.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

namespace valdrin::ws {
namespace {

UpgradeRequest good() {
  UpgradeRequest r;
  r.is_get = true;
  r.version = 11;
  r.has_host = true;
  r.connection = "Upgrade";
  r.upgrade = "websocket";
  r.ws_version = "13";
  r.ws_key = "dGhlIHNhbXBsZSBub25jZQ==";
  return r;
}

TEST(UpgradeCheck, WhichRequestsUpgradeAndHowOthersAreRefused) {
  struct Case {
    const char* what;
    void (*change)(UpgradeRequest&);
    // 0 stands for upgrade_refusal returning no refusal.
    unsigned status;  // 0: upgrades
  };
  // Connection is matched as whole comma-separated tokens in any case, so "upgrades" fails.
  // Upgrade must name websocket alone, in any case. A non-GET gets 405 and version 8 gets 426.
  // "plain GET" rebuilds every field in aggregate order: a GET with HTTP/1.1 and Host but no
  // upgrade headers.
  const std::vector<Case> cases{
      {"a browser's request", [](UpgradeRequest&) {}, 0},
      {"Connection among other tokens, any case", [](UpgradeRequest& r) { r.connection = "keep-alive, UPGRADE"; }, 0},
      {"Connection from two headers", [](UpgradeRequest& r) { r.connection = "keep-alive,Upgrade"; }, 0},
      {"Upgrade in another case", [](UpgradeRequest& r) { r.upgrade = "WebSocket"; }, 0},
      {"POST", [](UpgradeRequest& r) { r.is_get = false; }, 405},
      {"plain GET", [](UpgradeRequest& r) { r = UpgradeRequest{true, 11, true, "", {}, {}, {}}; }, 400},
      {"HTTP/1.0", [](UpgradeRequest& r) { r.version = 10; }, 400},
      {"no Host", [](UpgradeRequest& r) { r.has_host = false; }, 400},
      {"Connection without upgrade", [](UpgradeRequest& r) { r.connection = "keep-alive"; }, 400},
      {"Connection with upgrade inside a token", [](UpgradeRequest& r) { r.connection = "upgrades"; }, 400},
      {"no Upgrade", [](UpgradeRequest& r) { r.upgrade.reset(); }, 400},
      {"Upgrade naming more than websocket", [](UpgradeRequest& r) { r.upgrade = "websocket, h2c"; }, 400},
      {"no version", [](UpgradeRequest& r) { r.ws_version.reset(); }, 400},
      {"version 8", [](UpgradeRequest& r) { r.ws_version = "8"; }, 426},
      {"no key", [](UpgradeRequest& r) { r.ws_key.reset(); }, 400},
      {"empty key", [](UpgradeRequest& r) { r.ws_key = ""; }, 400},
      {"over-long key", [](UpgradeRequest& r) { r.ws_key = "dGhlIHNhbXBsZSBub25jZQ==X"; }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = good();
    c.change(r);
    const auto refusal = upgrade_refusal(r);
    EXPECT_EQ(refusal ? refusal->status : 0u, c.status);
    if (refusal) {
      // Only the 426 refusal asks to offer version 13 to the client.
      EXPECT_EQ(refusal->offer_version_13, c.status == 426);
    }
  }
}

TEST(ErrorText, NamesCodeKindAndMessage) {
  // The text names the numeric code, the category's name as kind, and the category's message.
  EXPECT_EQ(error_debug_text(boost::system::error_code(98, boost::system::system_category())),
            "Os { code: 98, kind: system, message: \"Address already in use\" }");
  EXPECT_EQ(error_debug_text(boost::beast::http::error::partial_message),
            "Error { code: 2, kind: beast.http, message: \"partial message\" }");
}

}  // namespace
}  // namespace valdrin::ws
