/*
 * Checks the message layer between the page and the shell. Incoming text is parsed into a command
 * name and an arguments object, replies are formatted as JSON texts with "ok" first, names of the
 * form "plugin:family|command" are split, and open_allowed decides which targets may be opened,
 * with and without the scope from the built permission set.
 */
#include "shell/bridge_message.hpp"
#include "shell/shell_commands.hpp"

#include "config/permissions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace valdrin::shell {
namespace {

// Missing or null args become an empty object. Args that are not an object, a cmd that is not a
// string, a missing cmd, a bare string, empty text and broken JSON are each refused with an error
// text.
TEST(BridgeMessage, ReadsCommandAndArguments) {
  struct Case {
    const char* message;
    const char* cmd;   // nullptr: refused
    const char* args;  // the arguments object as JSON
  };
  const Case cases[] = {
      {R"({"cmd":"push_output","args":{"payload":null}})", "push_output", R"({"payload":null})"},
      {R"({"cmd":"get_mapping"})", "get_mapping", "{}"},
      {R"({"cmd":"set_mapping","args":{"entries":[{"source":5,"mapped":6}],"b":1,"a":2}})", "set_mapping",
       R"({"entries":[{"source":5,"mapped":6}],"b":1,"a":2})"},
      {R"({"cmd":"get_mapping","args":null})", "get_mapping", "{}"},
      {R"({"cmd":"x","args":[1]})", nullptr, nullptr},
      {R"({"cmd":5,"args":{}})", nullptr, nullptr},
      {R"({"args":{}})", nullptr, nullptr},
      {R"("push_output")", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"{not json", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_bridge_message(c.message);
    if (!c.cmd) {
      EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed)) << c.message;
    const auto& r = std::get<BridgeRequest>(parsed);
    EXPECT_EQ(r.cmd, c.cmd);
    // The dump must list "b" before "a", as the message did; an object that sorts its keys would
    // fail here.
    EXPECT_EQ(r.args->dump(), c.args) << "keys in the order the page wrote them: " << c.message;
  }
}

TEST(BridgeMessage, RepliesKeepOkFirstAndSurviveBadUtf8) {
  EXPECT_EQ(reply_ok(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_ok(nlohmann::json::array({1, "a"})), R"({"ok":true,"value":[1,"a"]})");
  // A ready JSON text is spliced in as it stands and gives the same reply as the equivalent json
  // value.
  EXPECT_EQ(reply_ok_text(R"([1,"a"])"), reply_ok(nlohmann::json::array({1, "a"})));
  EXPECT_EQ(reply_ok_text(R"([{"type":"A","payload":{"z":1,"b":null}}])"),
            R"({"ok":true,"value":[{"type":"A","payload":{"z":1,"b":null}}]})")
      << "a ready text goes in as it stands";
  EXPECT_EQ(reply_error("Command x not found"), R"({"ok":false,"error":"Command x not found"})");
  // The invalid byte comes back replaced, so the error reply is still valid UTF-8 and is not
  // rejected.
  EXPECT_EQ(reply_error(std::string("bad \xff byte")), "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

// Only lowercase "plugin:" followed by a non-empty family, "|" and a non-empty command parses.
TEST(BridgeMessage, ShellCommandNames) {
  const auto n = parse_shell_command("plugin:window|title");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->family, "window");
  EXPECT_EQ(n->command, "title");
  for (const char* other : {"push_output", "plugin:window", "plugin:|title", "plugin:window|", "Plugin:window|title"})
    EXPECT_FALSE(parse_shell_command(other)) << other;
}

TEST(ShellOpen, DefaultRuleAndScopes) {
  const std::vector<std::string> none;
  for (const char* yes : {"https://example.org/x", "http://localhost:8080/", "mailto:a@b.c", "tel:123"})
    EXPECT_TRUE(open_allowed(yes, none)) << yes;
  for (const char* no : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "https://", "ftp://x/y"})
    EXPECT_FALSE(open_allowed(no, none)) << no;

  // Takes the pattern of the first scope in the built set; at(0) throws if the set has none.
  const auto scope = build_permission_set().scopes.at(0).second;
  const std::vector<std::string> scoped{scope};
  EXPECT_TRUE(open_allowed("http://127.0.0.1:8080/#/scoreboard", scoped));
  EXPECT_TRUE(open_allowed("https://localhost:5173/", scoped));
  EXPECT_FALSE(open_allowed("http://localhost/", scoped)) << "the port is required";
  EXPECT_FALSE(open_allowed("https://example.org:443/", scoped));
}

}  // namespace
}  // namespace valdrin::shell
