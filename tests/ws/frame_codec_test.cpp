// The WebSocket frame decoder and writer, fed byte strings.
#include "ws/frame_codec.hpp"

#include <gtest/gtest.h>

using namespace valdrin::ws;
using Kind = WsItem::Kind;

namespace {

// A masked client frame.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, std::string_view mask = "\x11\x22\x33\x44") {
  // The first byte as given (FIN, reserved bits, opcode), the mask bit always set, then the
  // shortest length form: 7 bits under 126, 126 plus 2 bytes up to 0xFFFF, else 127 plus 8 bytes,
  // big-endian. A 300-byte payload gives 0xFE 0x01 0x2C.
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
  // Each payload byte is XORed with the mask byte at its position modulo 4, as a client must send
  // it.
  for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

// Every item of `stream`, fed `step` bytes at a time.
std::vector<WsItem> decode(WsFrameDecoder& d, std::string_view stream, std::size_t step) {
  std::vector<WsItem> out;
  // Slices of `step` bytes, the last maybe shorter; next() is called until it returns nothing, so
  // every item ending inside a slice comes out.
  for (std::size_t i = 0; i < stream.size(); i += step) {
    std::string_view in = stream.substr(i, step);
    while (auto item = d.next(in)) out.push_back(std::move(*item));
  }
  return out;
}

// One slice, a fresh decoder with the given message limit.
std::vector<WsItem> decode(std::string_view stream, std::size_t max_message = WsFrameDecoder::kMaxMessage) {
  WsFrameDecoder d(max_message);
  return decode(d, stream, stream.size());
}

}  // namespace

TEST(WsFrameDecoder, ItemsComeOutWholeWhateverTheSplitOfTheBytes) {
  const std::string big(70000, 'z');
  // Eleven frames give nine items: "frag", "men" and "ted" join into one message, and the ping
  // among them comes out first. Payloads of 300 and 70000 bytes use the 16-bit and 64-bit length
  // forms.
  const std::string stream = client_frame(0x81, "abc") + client_frame(0x82, std::string("\x01\x02\x03", 3)) +
                             client_frame(0x89, "x") + client_frame(0x81, std::string(300, 'm')) +
                             client_frame(0x82, big) + client_frame(0x01, "frag") + client_frame(0x89, "p") +
                             client_frame(0x00, "men") + client_frame(0x80, "ted") + client_frame(0x8A, "") +
                             client_frame(0x88, "\x03\xe8" "bye");
  // Every split, from a byte at a time to the whole stream, must give the same items. The close
  // payload is code 1000 big-endian (0x03 0xE8) then "bye".
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(step);
    WsFrameDecoder d;
    const auto items = decode(d, stream, step);
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].kind, Kind::text);
    EXPECT_EQ(items[0].payload, "abc");
    EXPECT_FALSE(items[0].fragmented);
    EXPECT_EQ(items[1].kind, Kind::binary);
    EXPECT_EQ(items[1].payload, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(items[2].kind, Kind::ping);
    EXPECT_EQ(items[2].payload, "x");
    EXPECT_EQ(items[3].payload, std::string(300, 'm'));
    EXPECT_EQ(items[4].payload, big);
    // The ping between the fragments comes first, then the message whole.
    EXPECT_EQ(items[5].kind, Kind::ping);
    EXPECT_EQ(items[6].kind, Kind::text);
    EXPECT_EQ(items[6].payload, "fragmented");
    EXPECT_TRUE(items[6].fragmented);
    EXPECT_EQ(items[7].kind, Kind::pong);
    EXPECT_EQ(items[8].kind, Kind::close);
    EXPECT_EQ(items[8].close_code, 1000);
    EXPECT_EQ(items[8].payload, "bye");
    // After the close the decoder is finished and holds no half-read item.
    EXPECT_TRUE(d.finished());
    EXPECT_FALSE(d.in_item());
  }
}

// UTF-8 is checked on the joined message: the two bytes of é fall in different fragments and no
// error comes.
TEST(WsFrameDecoder, TextIsCheckedAsAWholeMessage) {
  const std::string e = "\xc3\xa9";  // é, split between two fragments
  const auto items = decode(client_frame(0x01, "split " + e.substr(0, 1)) + client_frame(0x80, e.substr(1)));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].payload, "split " + e);
}

// Each malformed stream must end in a protocol_error item carrying the close code to send, 1002
// for framing and 1007 for bad text or close reason; the decoder is then finished and holds
// nothing.
TEST(WsFrameDecoder, ProtocolErrorsEndTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
  };
  // Length form 127 with the top bit of the 8-byte length set, which a WebSocket length may not
  // have; "mask" stands in the four mask bytes.
  const std::string top_bit_length = std::string("\x82\xff", 2) + std::string("\x80\0\0\0\0\0\0\0", 8) + "mask";
  const std::vector<Case> cases{
      {"unmasked", "\x81\x03" "abc", 1002},
      {"reserved bit", client_frame(0xC1, "a"), 1002},
      {"unknown data opcode", client_frame(0x83, "a"), 1002},
      {"unknown control opcode", client_frame(0x8B, "a"), 1002},
      {"fragmented ping", client_frame(0x09, "a"), 1002},
      {"ping over 125 bytes", client_frame(0x89, std::string(126, 'p')), 1002},
      {"continuation without a start", client_frame(0x80, "a"), 1002},
      {"new message inside a fragmented one", client_frame(0x01, "a") + client_frame(0x81, "b"), 1002},
      {"invalid UTF-8 text", client_frame(0x81, "\xc3\x28"), 1007},
      {"surrogate in text", client_frame(0x81, "\xed\xa0\x80"), 1007},
      {"text torn inside a character", client_frame(0x01, "\xc3") + client_frame(0x80, ""), 1007},
      {"close with one byte", client_frame(0x88, "\x03"), 1002},
      {"close with reserved code 1005", client_frame(0x88, "\x03\xed"), 1002},
      {"close with code 999", client_frame(0x88, "\x03\xe7"), 1002},
      {"close with invalid reason", client_frame(0x88, "\x03\xe8\xff"), 1007},
      {"length with the top bit set", top_bit_length, 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameDecoder d;
    auto items = decode(d, c.bytes, c.bytes.size());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, Kind::protocol_error);
    EXPECT_EQ(items.back().error_code, c.code);
    EXPECT_TRUE(d.finished());
    EXPECT_EQ(d.held_bytes(), 0u);
    // Once finished, next() returns nothing and takes none of the input.
    std::string more = client_frame(0x81, "more");
    std::string_view in = more;
    EXPECT_FALSE(d.next(in));
    EXPECT_EQ(in.size(), more.size()) << "nothing is taken after the end";
  }
}

// The size limit counts the whole message, its fragments together, and a frame that
// would pass it is refused as soon as its length is read: no payload is waited for.
TEST(WsFrameDecoder, MessageOverTheLimitIsRefusedAtTheHeader) {
  // With a 1024-byte limit each stream is cut right after the length that passes it, with no mask
  // or payload, and must still give 1009. In the third, 1000 bytes came before; 25 more fits in 7
  // bits, so two bytes tell the total is 1025.
  struct Case {
    const char* name;
    std::string bytes;
  };
  // 0x40 in the top byte is 2^62: the top bit is clear, so this is refused for size, not as
  // malformed.
  const std::string two_to_the_62 = std::string("\x82\xff", 2) + std::string("\x40\0\0\0\0\0\0\0", 8);
  const std::vector<Case> cases{
      {"16-bit length", client_frame(0x82, std::string(1025, 'a')).substr(0, 4)},
      {"64-bit length", two_to_the_62},
      {"second fragment", client_frame(0x02, std::string(1000, 'a')) + client_frame(0x80, std::string(25, 'a')).substr(0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = decode(c.bytes, 1024);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Kind::protocol_error);
    EXPECT_EQ(items[0].error_code, 1009);
  }
  // 1000 + 24 = 1024, exactly the limit, passes.
  const auto exactly = decode(client_frame(0x02, std::string(1000, 'a')) + client_frame(0x80, std::string(24, 'a')), 1024);
  ASSERT_EQ(exactly.size(), 1u);
  EXPECT_EQ(exactly[0].payload.size(), 1024u);
}

// What the decoder holds grows with what has arrived, never with what a header declares,
// and goes once the message is handed out.
TEST(WsFrameDecoder, HoldsOnlyWhatHasArrived) {
  // 1 MiB needs the 8-byte length, so the header is 2 + 8 + 4 = 14 bytes; after it come only 1000
  // payload bytes. All are taken, and the decoder holds at least those but under 64 KiB, not the 1
  // MiB declared.
  WsFrameDecoder d;
  const std::string frame = client_frame(0x82, std::string(1 << 20, 'h'));
  std::string_view in = std::string_view(frame).substr(0, 14 + 1000);
  EXPECT_FALSE(d.next(in));
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(d.in_item());
  EXPECT_GE(d.held_bytes(), 1000u);
  EXPECT_LT(d.held_bytes(), 64u * 1024);
  in = std::string_view(frame).substr(14 + 1000);
  const auto item = d.next(in);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->payload.size(), 1u << 20);
  EXPECT_FALSE(d.in_item());
  EXPECT_EQ(d.held_bytes(), 0u);
}

// Each frame is 2 + 4 + 3 = 9 bytes; next() stops after the first, leaving 9 of 18.
TEST(WsFrameDecoder, StopsAtTheEndOfEachItem) {
  const std::string two = client_frame(0x81, "one") + client_frame(0x81, "two");
  WsFrameDecoder d;
  std::string_view in = two;
  EXPECT_EQ(d.next(in)->payload, "one");
  EXPECT_EQ(in.size(), two.size() / 2) << "the second frame is left for the next call";
  EXPECT_EQ(d.next(in)->payload, "two");
  EXPECT_TRUE(in.empty());
}

// Server frames are unmasked: 125 fits in 7 bits (0x7D), 126 takes 0x7E and two bytes, 65536 takes
// 0x7F and eight bytes ending 0x01 0x00 0x00. close_payload writes the code big-endian: 1002 is
// 0x03 0xEA.
TEST(WsFrameWriter, LengthForms) {
  EXPECT_EQ(encode_ws_frame(WsOpcode::text, "hi"), std::string("\x81\x02hi"));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(125, 'a')).substr(0, 2), std::string("\x82\x7d"));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(126, 'a')).substr(0, 4), std::string("\x82\x7e\x00\x7e", 4));
  EXPECT_EQ(encode_ws_frame(WsOpcode::binary, std::string(65536, 'a')).substr(0, 10),
            std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(encode_ws_frame(WsOpcode::close, close_payload(1002)), std::string("\x88\x02\x03\xea"));
  EXPECT_EQ(close_payload(1000, "bye"), std::string("\x03\xe8" "bye"));
}

// Whether a text or binary message is under way, byte by byte: a control frame, even in
// the middle of a fragmented message, is not one, but does not end it either.
TEST(WsFrameDecoder, AMessageIsUnderWayFromItsFirstByte) {
  // The last byte is fed apart to check `after`. A whole first fragment leaves its message open,
  // so it stays under way; a ping inside it does not close it.
  struct Case {
    const char* name;
    std::string before;  // whole frames first
    std::string frame;   // then this one, fed byte by byte
    bool during;         // under way while it comes
    bool after;          // once it is whole
  };
  const std::vector<Case> cases{
      {"a text", "", client_frame(0x81, "abc"), true, false},
      {"a binary", "", client_frame(0x82, "abc"), true, false},
      {"a first fragment", "", client_frame(0x01, "abc"), true, true},
      {"a ping", "", client_frame(0x89, "abc"), false, false},
      {"a ping between fragments", client_frame(0x01, "ab"), client_frame(0x89, "x"),
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsFrameDecoder d;
    std::string_view before = c.before;
    while (!before.empty()) d.next(before);
    for (std::size_t i = 0; i + 1 < c.frame.size(); ++i) {
      std::string_view byte = std::string_view(c.frame).substr(i, 1);
      d.next(byte);
      EXPECT_EQ(d.in_message(), c.during) << "after byte " << i;
    }
    std::string_view last = std::string_view(c.frame).substr(c.frame.size() - 1);
    d.next(last);
    EXPECT_EQ(d.in_message(), c.after);
  }
}
