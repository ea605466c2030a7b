/*
 * Maps each decoded WebSocket item to the frame the echo connection sends back, with `end` true
 * only for a close.
 */
#include "serve/ws_echo.hpp"

namespace valdrin::serve {

using ws::WsOpcode;
using ws::encode_ws_frame;
using ws::WsItem;

EchoAnswer handle_echo_message(const WsItem& item) {
  switch (item.kind) {
    case WsItem::Kind::text: return {encode_ws_frame(WsOpcode::text, "echo:" + item.payload), false};
    case WsItem::Kind::binary: return {encode_ws_frame(WsOpcode::binary, item.payload), false};
    case WsItem::Kind::ping: return {encode_ws_frame(WsOpcode::pong, item.payload), false};
    case WsItem::Kind::close: {
      if (!item.close_code) return {encode_ws_frame(WsOpcode::close, {}), true};
      // The close body starts with the status code as two bytes, high byte first: code 1000
      // (0x03E8) gives 0x03 then 0xE8, followed by the reason bytes.
      std::string body{static_cast<char>(*item.close_code >> 8), static_cast<char>(*item.close_code & 0xFF)};
      body += item.payload;
      return {encode_ws_frame(WsOpcode::close, body), true};
    }
    case WsItem::Kind::pong:
    case WsItem::Kind::continuation:
    case WsItem::Kind::protocol_error:
      return {std::nullopt, false};
  }
  return {std::nullopt, false};
}

}  // namespace valdrin::serve
