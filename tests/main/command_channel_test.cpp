/*
 * Tests the channel's wire format without sockets. encode_request, encode_reply and encode_failure
 * build frames; FrameSplitter cuts a byte stream back into payloads; parse_window_message and
 * parse_reply turn a payload into a request, reply or failure, or into an error text. Round trips
 * check that ids, command names, window labels and argument key order survive, and that reply
 * bodies pass byte for byte. Other checks: any piece size gives the same payloads, bad payloads
 * are refused with a reason, and a length over the limit breaks a splitter for good.
 */
#include "main/command_channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace valdrin {
namespace {

using Kind = ChannelReply::Kind;

/// The payloads of a byte stream, fed in pieces of `piece` bytes.
std::vector<std::string> split_in_pieces(const std::string& stream, std::size_t piece) {
  // After each piece, every payload that piece completed is taken before the next piece is fed.
  // substr clamps the last piece when the stream size is not a multiple of piece.
  FrameSplitter splitter;
  std::vector<std::string> payloads;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    splitter.feed(std::string_view(stream).substr(at, piece));
    while (auto p = splitter.next()) payloads.push_back(std::move(*p));
  }
  // A well-formed stream must never leave the splitter broken.
  EXPECT_FALSE(splitter.broken());
  return payloads;
}

std::string payload_of(const std::string& frame) {
  // A single frame fed whole must give exactly one payload. If none comes, an empty string is
  // returned so the caller's comparison fails instead of dereferencing nothing.
  auto payloads = split_in_pieces(frame, frame.size());
  EXPECT_EQ(payloads.size(), 1u);
  return payloads.empty() ? std::string() : payloads.front();
}

TEST(CommandChannel, RequestsComeOutAsTheyWentInWithTheirArgumentsInOrder) {
  // The cases cover the largest uint64 id, a name with a line feed, quotes and non-ASCII text, and
  // an empty name and window.
  const struct {
    std::uint64_t id;
    const char* cmd;
    const char* window;
    const char* args;
  } cases[] = {
      {0, "get_mapping", "main", "{}"},
      {1, "set_mapping", "main", R"({"entries":[{"source":"1","mapped":"start"}],"b":1,"a":2})"},
      {std::numeric_limits<std::uint64_t>::max(), "push_output", "main", R"({"payload":null})"},
      // A name with a line feed, quotes and other scripts: the header keeps it on one line.
      {42, "no\nsuch \"command\" é ✓", "main", R"({"z":"\n","a":[1,2,{"y":0,"x":1}]})"},
      {7, "", "", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // A full round trip: encode, cut out the payload, parse.
    const auto parsed = parse_window_message(payload_of(encode_request(c.id, c.cmd, c.window, c.args)));
    ASSERT_TRUE(std::holds_alternative<ChannelRequest>(parsed)) << std::get<std::string>(parsed);
    const auto& r = std::get<ChannelRequest>(parsed);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.cmd, c.cmd);
    EXPECT_EQ(r.window, c.window);
    ASSERT_TRUE(r.args);
    // Dumps of ordered_json are compared, so arguments that came back with "a" before "b" would
    // fail even though they are equal as JSON objects.
    EXPECT_EQ(r.args->dump(), nlohmann::ordered_json::parse(c.args).dump()) << "keys in the order written";
  }
}

TEST(CommandChannel, RepliesKeepTheirBodyByteForByte) {
  // An answer written as text goes through as it stands: its blanks and key order too.
  std::string big = "[";
  // 200,000 objects of 16 bytes each, joined by ", ", plus the brackets: exactly 3,600,000 bytes.
  // The spaces would not survive a parse and dump, so matching proves the body goes through
  // unparsed.
  for (int i = 0; i < 200'000; ++i) big += (i ? ", " : "") + std::string(R"({"b":1, "a":"x"})");
  big += "]";
  // The two not_handled cases show that such a reply carries no body: "ignored" comes back empty.
  const struct {
    std::uint64_t id;
    Kind kind;
    std::string body;
    std::string expected;
  } cases[] = {
      {1, Kind::value, "null", "null"},
      {2, Kind::value, R"({"z": 1,  "a": 2})", R"({"z": 1,  "a": 2})"},
      {3, Kind::value, big, big},
      {4, Kind::error, R"("Aucun port série sélectionné")", R"("Aucun port série sélectionné")"},
      {5, Kind::error, R"({"code":"x"})", R"({"code":"x"})"},
      {6, Kind::not_handled, "", ""},
      {7, Kind::not_handled, "ignored", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // encode_reply is read with parse_reply, the core-to-window direction.
    const auto parsed = parse_reply(payload_of(encode_reply(c.id, c.kind, c.body)));
    ASSERT_TRUE(std::holds_alternative<ChannelReply>(parsed)) << std::get<std::string>(parsed);
    const auto& r = std::get<ChannelReply>(parsed);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.body, c.expected);
  }
}

TEST(CommandChannel, AFailureCarriesItsMessage) {
  const std::string message = "error while running the application: cannot open the display";
  const auto parsed = parse_window_message(payload_of(encode_failure(message)));
  ASSERT_TRUE(std::holds_alternative<ChannelFailure>(parsed));
  EXPECT_EQ(std::get<ChannelFailure>(parsed).message, message);
}

TEST(CommandChannel, FramesComeWholeAndInOrderWhateverPiecesTheStreamComesIn) {
  std::string stream;
  std::vector<std::string> sent;
  for (int i = 0; i < 40; ++i) {
    // Cycles by i % 3 through a request, a reply of i*97 '7' characters, and a failure of i 'f'
    // characters.
    const std::string frame = i % 3 == 0   ? encode_request(i, "cmd" + std::to_string(i), "main", "{}")
                              : i % 3 == 1 ? encode_reply(i, Kind::value, std::string(i * 97, '7'))
                                           : encode_failure(std::string(i, 'f'));
    // Each frame's expected payload is taken from the frame alone before the frames are joined
    // into one stream.
    sent.push_back(payload_of(frame));
    stream += frame;
  }
  // Pieces of 1, 2, 3 and 5 bytes split length headers and bodies mid-way. 4096 spans several
  // frames at once. stream.size() feeds everything in one piece.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096},
                                  stream.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(split_in_pieces(stream, piece), sent);
  }
}

TEST(CommandChannel, PayloadsThatAreNoMessageAreRefusedWithAReason) {
  const struct {
    const char* payload;
    // The failure case {"failed":5} sits with the requests because parse_window_message reads
    // failures as well as requests.
    bool request;  // read as what the window process sends, or as a reply
  } cases[] = {
      {"", true},
      {"no header line", true},
      {"[1]\n{}", true},
      {"{\"id\":1,\"cmd\":\"x\"}\n{}", true},                     // no window
      {"{\"id\":-1,\"cmd\":\"x\",\"window\":\"main\"}\n{}", true},  // an id below 0
      {"{\"id\":1.5,\"cmd\":\"x\",\"window\":\"main\"}\n{}", true},
      {"{\"id\":1,\"cmd\":5,\"window\":\"main\"}\n{}", true},
      {"{\"id\":1,\"cmd\":\"x\",\"window\":\"main\"}\n[1]", true},  // arguments that are no object
      {"{\"id\":1,\"cmd\":\"x\",\"window\":\"main\"}\n{", true},
      {"{\"id\":1,\"cmd\":\"x\",\"window\":\"main\"}\n", true},
      {"{\"failed\":5}\n", true},
      {"", false},
      {"{\"id\":1}\nnull", false},
      {"{\"id\":1,\"answer\":\"maybe\"}\nnull", false},
      {"{\"id\":\"1\",\"answer\":\"value\"}\nnull", false},
      {"{\"id\":1,\"answer\":\"value\"}\n", false},  // a value needs a body
      {"{\"id\":1,\"answer\":\"error\"}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Both parsers must give a text reason starting with "not a channel", not a message of any
    // kind.
    if (c.request) {
      const auto parsed = parse_window_message(c.payload);
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_TRUE(std::get<std::string>(parsed).starts_with("not a channel")) << std::get<std::string>(parsed);
    } else {
      const auto parsed = parse_reply(c.payload);
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_TRUE(std::get<std::string>(parsed).starts_with("not a channel")) << std::get<std::string>(parsed);
    }
  }
}

TEST(CommandChannel, AFrameLongerThanTheLimitBreaksTheStreamForGood) {
  FrameSplitter splitter;
  const std::string whole = encode_request(1, "get_mapping", "main", "{}");
  // A whole frame, then a header announcing too much, then another whole frame, all fed before
  // anything is read.
  splitter.feed(whole);
  // 2^30 + 1 bytes announced.
  splitter.feed(std::string("\x40\x00\x00\x01", 4));
  splitter.feed(whole);
  // The frame before the bad header is still returned; the next read hits the header and breaks
  // the splitter.
  ASSERT_TRUE(splitter.next());
  EXPECT_FALSE(splitter.next());
  EXPECT_TRUE(splitter.broken());
  // Even valid bytes fed after the break give nothing, so broken() stays final.
  splitter.feed(whole);
  EXPECT_FALSE(splitter.next()) << "nothing after the break can be trusted to start a frame";

  FrameSplitter at_limit;
  // A length of exactly the limit is accepted, so the limit is inclusive and only a larger length
  // breaks the splitter.
  at_limit.feed(std::string("\x40\x00\x00\x00", 4));  // exactly the limit: waits for its bytes
  EXPECT_FALSE(at_limit.next());
  EXPECT_FALSE(at_limit.broken());
}

}  // namespace
}  // namespace valdrin
