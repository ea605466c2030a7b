// The echo route's answers to each item.
#include "serve/ws_echo.hpp"

#include <gtest/gtest.h>

using namespace valdrin::serve;
using namespace valdrin::ws;
using Kind = WsItem::Kind;

// Text is echoed back with an "echo:" prefix, binary unchanged, and a ping gets an answer. A close
// gets a reply and ends the session. Pong, continuation and protocol_error items get no frame and
// leave the session open.
TEST(EchoAnswers, EachItemKind) {
  struct Case {
    WsItem item;
    std::optional<std::string> frame;
    bool end;
  };
  const std::vector<Case> cases{
      {{Kind::text, "abc"}, std::string("\x81\x08" "echo:abc"), false},
      {{Kind::text, ""}, std::string("\x81\x05" "echo:"), false},
      {{Kind::binary, std::string("\x01\x02\x03", 3)}, std::string("\x82\x03\x01\x02\x03", 5), false},
      {{Kind::ping, "x"}, std::string("\x8a\x01x"), false},
      {{Kind::close, "bye", 1000}, std::string("\x88\x05\x03\xe8" "bye"), true},
      {{Kind::close, "", std::nullopt}, std::string("\x88\x00", 2), true},
      {{Kind::pong, "x"}, std::nullopt, false},
      {{Kind::continuation, "frag"}, std::nullopt, false},
      {{Kind::protocol_error, "", std::nullopt, 1002}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each item is judged alone; the answer depends only on the item.
    const auto answer = handle_echo_message(c.item);
    EXPECT_EQ(answer.frame, c.frame);
    EXPECT_EQ(answer.end, c.end);
  }
}
