// The echo route's answers to each message.
#include "ws/echo_session.hpp"

#include <gtest/gtest.h>

using namespace valdrin::ws;
using Kind = WsItem::Kind;

// Text comes back as text with "echo:" before it, empty text included; binary comes back as the
// same bytes; a message marked fragmented gets no reply.
TEST(EchoReply, EachMessageKind) {
  struct Case {
    WsItem message;
    std::optional<std::pair<WsOpcode, std::string>> reply;
  };
  const std::vector<Case> cases{
      {{Kind::text, "abc"}, std::pair{WsOpcode::text, std::string("echo:abc")}},
      {{Kind::text, ""}, std::pair{WsOpcode::text, std::string("echo:")}},
      {{Kind::binary, std::string("\x01\x02\x03", 3)}, std::pair{WsOpcode::binary, std::string("\x01\x02\x03", 3)}},
      {{Kind::text, "fragmented", std::nullopt, 0, true}, std::nullopt},
      {{Kind::binary, "fragmented", std::nullopt, 0, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.payload);
    const auto reply = echo_reply(c.message);
    ASSERT_EQ(reply.has_value(), c.reply.has_value());
    if (reply) {
      EXPECT_EQ(std::pair(reply->op, reply->payload), *c.reply);
    }
  }
}
