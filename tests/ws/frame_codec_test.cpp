// The WebSocket frame codec, fed byte strings.
#include "ws/frame_codec.hpp"

#include <gtest/gtest.h>

using namespace valdrin::ws;
using Kind = WsItem::Kind;

namespace {

// A masked client frame.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, std::string_view mask = "\x11\x22\x33\x44") {
  std::string out(1, static_cast<char>(first_byte));
  const auto len = payload.size();
  if (len < 126) {
    out.push_back(static_cast<char>(0x80 | len));
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{len} >> shift) & 0xFF));
  }
  out.append(mask);
  for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

std::vector<WsItem> read_all(WsFrameDecoder& d) {
  std::vector<WsItem> out;
  while (auto item = d.next()) out.push_back(std::move(*item));
  return out;
}

}  // namespace

TEST(WsFrameDecoder, ItemsComeOutWholeWhateverTheSplitOfTheBytes) {
  const std::string big(70000, 'z');
  const std::string stream = client_frame(0x81, "abc") + client_frame(0x82, std::string("\x01\x02\x03", 3)) +
                             client_frame(0x89, "x") + client_frame(0x81, std::string(300, 'm')) +
                             client_frame(0x82, big) + client_frame(0x8A, "") + client_frame(0x88, "\x03\xe8" "bye");
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(step);
    WsFrameDecoder d;
    std::vector<WsItem> items;
    for (std::size_t i = 0; i < stream.size(); i += step) {
      d.feed(std::string_view(stream).substr(i, step));
      for (auto& it : read_all(d)) items.push_back(std::move(it));
    }
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].kind, Kind::text);
    EXPECT_EQ(items[0].payload, "abc");
    EXPECT_EQ(items[1].kind, Kind::binary);
    EXPECT_EQ(items[1].payload, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(items[2].kind, Kind::ping);
    EXPECT_EQ(items[3].payload.size(), 300u);
    EXPECT_EQ(items[4].payload, big);
    EXPECT_EQ(items[5].kind, Kind::pong);
    EXPECT_EQ(items[6].kind, Kind::close);
    EXPECT_EQ(items[6].close_code, 1000);
    EXPECT_EQ(items[6].payload, "bye");
    EXPECT_TRUE(d.finished());
  }
}

TEST(WsFrameDecoder, FragmentsAreItemsOfTheirOwnWithControlFramesBetween) {
  WsFrameDecoder d;
  d.feed(client_frame(0x01, "frag") + client_frame(0x89, "p") + client_frame(0x00, "men") + client_frame(0x80, "ted") +
         client_frame(0x81, "after"));
  const auto items = read_all(d);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, Kind::continuation);
  EXPECT_EQ(items[1].kind, Kind::ping);
  EXPECT_EQ(items[2].kind, Kind::continuation);
  EXPECT_EQ(items[3].kind, Kind::continuation);
  EXPECT_EQ(items[4].kind, Kind::text);
  EXPECT_FALSE(d.finished());
}

TEST(WsFrameDecoder, ProtocolErrorsEndTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
  };
  std::string unmasked = "\x81\x03" "abc";
  std::string huge_len = std::string("\x82\xff", 2) + std::string("\x80\0\0\0\0\0\0\0", 8) + "mask";
  const std::vector<Case> cases{
      {"unmasked", unmasked, 1002},
      {"reserved bit", client_frame(0xC1, "a"), 1002},
      {"unknown data opcode", client_frame(0x83, "a"), 1002},
      {"unknown control opcode", client_frame(0x8B, "a"), 1002},
      {"fragmented ping", client_frame(0x09, "a"), 1002},
      {"ping over 125 bytes", client_frame(0x89, std::string(126, 'p')), 1002},
      {"continuation without a start", client_frame(0x80, "a"), 1002},
      {"new message inside a fragmented one", client_frame(0x01, "a") + client_frame(0x81, "b"), 1002},
      {"invalid UTF-8 text", client_frame(0x81, "\xc3\x28"), 1007},
      {"surrogate in text", client_frame(0x81, "\xed\xa0\x80"), 1007},
      {"close with one byte", client_frame(0x88, "\x03"), 1002},
      {"close with reserved code 1005", client_frame(0x88, "\x03\xed"), 1002},
      {"close with code 999", client_frame(0x88, "\x03\xe7"), 1002},
      {"close with invalid reason", client_frame(0x88, "\x03\xe8\xff"), 1007},
      {"length with the top bit set", huge_len, 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameDecoder d;
    d.feed(c.bytes);
    auto items = read_all(d);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, Kind::protocol_error);
    EXPECT_EQ(items.back().error_code, c.code);
    EXPECT_TRUE(d.finished());
    d.feed(client_frame(0x81, "more"));
    EXPECT_FALSE(d.next());
  }
}

TEST(WsFrameDecoder, FrameOverTheLimitIsRefusedBeforeItArrives) {
  WsFrameDecoder d(1024);
  d.feed(client_frame(0x82, std::string(1025, 'a')).substr(0, 8));
  auto item = d.next();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, Kind::protocol_error);
  EXPECT_EQ(item->error_code, 1009);
}

TEST(WsFrameEncoder, LengthForms) {
  EXPECT_EQ(encode_ws_frame(WsOpcode::text, "hi"), std::string("\x81\x02hi"));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(125, 'a')).substr(0, 2), std::string("\x82\x7d"));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(126, 'a')).substr(0, 4), std::string("\x82\x7e\x00\x7e", 4));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(65536, 'a')).substr(0, 10),
            std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(encode_ws_close(1002), std::string("\x88\x02\x03\xea"));
}
