/*
 * Tests the set_mapping and get_mapping commands, and the lookup_mapping helper, through a fixture
 * that registers one SharedState and sends commands with test::call_command. A set_mapping call
 * replaces the whole table: keys are stored trimmed and upper-cased, values trimmed, and entries
 * left empty are dropped. A malformed entry list is refused with a message naming the first bad
 * element, and the table keeps its earlier contents. Lookup upper-cases its argument but does not
 * trim it.
 */
#include "main/line_mapping.hpp"
#include "support/call_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace valdrin {
namespace {

using nlohmann::json;

class LineMapping : public ::testing::Test {
 protected:
  // Registering shared_ lets commands sent through ctx_ reach the same state that
  // LookupUpperCasesButDoesNotTrim reads directly under shared_->mutex.
  void SetUp() override { states_.manage(shared_); }

  // Keeps only the ok flag and the value; on a refusal the value holds the error text, as
  // UnreadableEntriesAreRefusedAndTheTableStays compares it.
  std::pair<bool, json> call(const std::string& name, const nlohmann::ordered_json& args) {
    auto answer = test::call_command(ctx_, name, args);
    return {answer.ok, answer.value};
  }

  // get_mapping as key -> value, since the pairs come in hash order.
  std::map<std::string, std::string> table() {
    auto [ok, value] = call("get_mapping", json::object());
    EXPECT_TRUE(ok);
    std::map<std::string, std::string> out;
    for (const auto& row : value) {
      // Each row must be an object with exactly the members source and mapped.
      EXPECT_EQ(row.size(), 2u);
      out[row.at("source").get<std::string>()] = row.at("mapped").get<std::string>();
    }
    return out;
  }

  // Members initialise in declaration order: shared_ uses dir_, and ctx_ uses states_ and rt_, so
  // these declarations must keep this order.
  test::TempDir dir_;
  SharedRef shared_ = std::make_shared<SharedState>(Shared::make_for(dir_ / "valdrin"));
  StateRegistry states_;
  Runtime rt_{1};
  CommandContext ctx_{states_, rt_};
};

TEST_F(LineMapping, StoresTrimmedUpperCasedKeysAndTrimmedValues) {
  struct Case {
    const char* entries;
    std::map<std::string, std::string> expected;
  };
  // Worked cases: "c1" and "C1 " both become key C1 and the later value B wins; an empty or blank
  // key or value drops the entry; a two-string array means [source, mapped]; extra members are
  // ignored; "straße" upper-cases to the longer "STRASSE".
  const std::vector<Case> cases{
      {R"([])", {}},
      {R"([{"source":" 1 ","mapped":" A "}])", {{"1", "A"}}},
      {R"([{"source":"c1","mapped":"A"},{"source":"C1 ","mapped":"B"}])", {{"C1", "B"}}},
      {R"([{"source":"","mapped":"A"},{"source":" \t","mapped":"B"},{"source":"x","mapped":"  "},{"source":"y","mapped":""}])", {}},
      {R"([["2","1"]])", {{"2", "1"}}},
      {R"([["2","1"],{"source":"3","mapped":"2"}])", {{"2", "1"}, {"3", "2"}}},
      {R"([{"source":"1","mapped":"A","comment":"x"}])", {{"1", "A"}}},
      {R"([{"mapped":"A","source":"straße"}])", {{"STRASSE", "A"}}},
      // Unicode white space (no-break space, ideographic space) is trimmed too.
      {"[{\"source\":\"\u00a0ﬁn\u3000\",\"mapped\":\"\u2003Z\u00a0\"}]", {{"FIN", "Z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    // Each call replaces the table, so no case's expected map holds entries from an earlier case;
    // success answers null.
    auto [ok, value] = call("set_mapping", {{"entries", json::parse(c.entries)}});
    EXPECT_TRUE(ok) << value;
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(table(), c.expected);
  }
}

TEST_F(LineMapping, UnreadableEntriesAreRefusedAndTheTableStays) {
  // Seeds the table with 1 -> A so that every refused call can be checked to leave it untouched.
  ASSERT_TRUE(call("set_mapping", json::parse(R"({"entries":[["1","A"]]})")).first);
  const std::string prefix = "invalid args `entries` for command `set_mapping`: ";
  struct Case {
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({})", "command set_mapping missing required key entries"},
      {R"({"entries":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"entries":{"source":"1","mapped":"A"}})", "invalid type: map, expected a sequence"},
      {R"({"entries":null})", "invalid type: null, expected a sequence"},
      {R"({"entries":[[]]})", "invalid length 0, expected struct MappingEntry with 2 elements"},
      {R"({"entries":[["2"]]})", "invalid length 1, expected struct MappingEntry with 2 elements"},
      {R"({"entries":[["2","1","0"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"entries":[["2",1]]})", "invalid type: integer `1`, expected a string"},
      {R"({"entries":[[true]]})", "invalid type: boolean `true`, expected a string"},
      {R"({"entries":[{"source":null,"mapped":"A"}]})", "invalid type: null, expected a string"},
      {R"({"entries":[{"mapped":"A"}]})", "missing field `source`"},
      {R"({"entries":[{}]})", "missing field `source`"},
      {R"({"entries":[{"source":"1"}]})", "missing field `mapped`"},
      // Members are read in the order written: the first bad one is named.
      {R"({"entries":[{"source":5,"mapped":6}]})", "invalid type: integer `5`, expected a string"},
      {R"({"entries":[{"mapped":6,"source":5}]})", "invalid type: integer `6`, expected a string"},
      {R"({"entries":[{"source":"1","comment":1,"mapped":true}]})", "invalid type: boolean `true`, expected a string"},
      {R"({"entries":[{"mapped":7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"entries":[["1","A"],"x"]})", "invalid type: string \"x\", expected struct MappingEntry"},
      {R"({"entries":[2.5]})", "invalid type: floating point `2.5`, expected struct MappingEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [ok, error] = call("set_mapping", nlohmann::ordered_json::parse(c.args));
    EXPECT_FALSE(ok);
    // Every expected message follows the same prefix naming the `entries` argument and the
    // command.
    EXPECT_EQ(error, (c.error.rfind("command ", 0) == 0 ? "invalid args `entries` for command `set_mapping`: " : prefix) + c.error);
    // A refusal is all or nothing: no valid entry before the bad one reaches the table.
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"1", "A"}}));
  }
}

TEST_F(LineMapping, LookupUpperCasesButDoesNotTrim) {
  {
    // replace_mapping and lookup_mapping work on shared_->data directly, so they are called with
    // the mutex held.
    std::lock_guard lock(shared_->mutex);
    replace_mapping(shared_->data, {{"1", "A"}, {"Straße", "S"}});
  }
  std::lock_guard lock(shared_->mutex);
  EXPECT_EQ(lookup_mapping(shared_->data, "1"), "A");
  // The leading space is kept, so " 1" does not match the stored key "1".
  EXPECT_EQ(lookup_mapping(shared_->data, " 1"), std::nullopt);
  EXPECT_EQ(lookup_mapping(shared_->data, "strasse"), "S");
  // "straße" upper-cases to "STRASSE", the same key "strasse" yields, so both find S.
  EXPECT_EQ(lookup_mapping(shared_->data, "straße"), "S");
  EXPECT_EQ(lookup_mapping(shared_->data, "2"), std::nullopt);
}

TEST_F(LineMapping, GetMappingOrderIsStableBetweenCalls) {
  json entries = json::array();
  // Fifty entries in the two-string array form, enough for the hash order to matter.
  for (int i = 0; i < 50; ++i) entries.push_back({std::to_string(i), "N" + std::to_string(i)});
  ASSERT_TRUE(call("set_mapping", {{"entries", entries}}).first);
  const auto first = call("get_mapping", json::object()).second;
  EXPECT_EQ(first.size(), 50u);
  // The whole answer is compared, order included, so repeated calls must list the pairs the same
  // way.
  EXPECT_EQ(call("get_mapping", json::object()).second, first);
}

}  // namespace
}  // namespace valdrin
