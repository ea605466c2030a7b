// The WebSocket frame decoder on any client byte stream: however the stream is cut into
// pieces, the same items come out; what it holds stays within the message limit; texts
// are valid UTF-8; nothing comes after a close or an error, and nothing more is taken.
//
// Input: one byte choosing the message limit and the piece size, then the stream.
#include "main/unicode_text.hpp"
#include "ws/frame_codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace valdrin;
using ws::WsFrameDecoder;
using ws::WsItem;

namespace {

bool ends_stream(const WsItem& item) {
  return item.kind == WsItem::Kind::close || item.kind == WsItem::Kind::protocol_error;
}

std::vector<WsItem> decode(std::string_view stream, std::size_t max_message, std::size_t piece) {
  WsFrameDecoder d(max_message);
  std::vector<WsItem> items;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    std::string_view in = stream.substr(at, piece);
    while (auto item = d.next(in)) {
      if (!items.empty() && ends_stream(items.back())) std::abort();
      if (item->kind == WsItem::Kind::text && !unicode::is_valid_utf8(item->payload)) std::abort();
      const bool data = item->kind == WsItem::Kind::text || item->kind == WsItem::Kind::binary;
      if (item->payload.size() > (data ? max_message : 125)) std::abort();
      items.push_back(std::move(*item));
    }
    if (d.held_bytes() > 2 * max_message + 256) std::abort();
  }
  if (d.finished()) {
    std::string_view more = "\x81\x80xxxx";
    if (d.next(more) || more.size() != 6) std::abort();
  }
  return items;
}

bool same(const WsItem& a, const WsItem& b) {
  return a.kind == b.kind && a.payload == b.payload && a.close_code == b.close_code && a.error_code == b.error_code &&
         a.fragmented == b.fragmented;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max_message = std::size_t{16} << (data[0] & 0x0F);  // 16 B to 512 KiB
  const std::size_t piece = 1 + (data[0] >> 4);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto whole = decode(stream, max_message, stream.size() + 1);
  const auto pieces = decode(stream, max_message, piece);
  if (whole.size() != pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (!same(whole[i], pieces[i])) std::abort();
  return 0;
}
