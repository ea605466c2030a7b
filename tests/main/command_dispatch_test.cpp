/*
 * Checks dispatch_command against a local kTable with one entry per handler form: SyncCommand
 * returning json, a throwing SyncCommand, an AsyncCommand coroutine run on the Runtime, and a
 * DeferredCommand that answers from another thread. The Dispatch fixture builds a CommandCall from
 * JSON text and dispatches it with its own StateRegistry and a two-thread Runtime. When no entry
 * matches, it answers through reject_not_found, then waits on the RecordingResponder's future. The
 * cases pin the exact error text of each ArgReader accessor, exact name matching, and whether an
 * answer comes before or after dispatch returns. The last test calls dispatch_command without a
 * table and checks that push_output publishes to a WsHub.
 */
#include "main/command_dispatch.hpp"
#include "app/command_table.hpp"
#include "main/hub.hpp"
#include "support/recording_responder.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <future>

namespace valdrin {
namespace {

using nlohmann::json;

using test::CommandAnswer;
using test::RecordingResponder;

// Where the deferred command of the table below finishes its calls.
asio::thread_pool g_elsewhere(1);

// A table shaped like the real one, so that every argument kind is exercised through
// the same path the front end uses.
const CommandSpec kTable[] = {
    {"panel_write_frames",
     DeferredCommand{[](const ArgReader& a, StateRegistry&, std::shared_ptr<CommandResponder> responder) {
       // Arguments are read here, on the dispatching thread. Only the finished result and the
       // responder cross to g_elsewhere.
       auto port = a.text("portName");
       auto baud = a.u32("baud");
       auto data = a.text("data");
       // The answer runs on g_elsewhere's single thread. That lets
       // DeferredCommandLetsGoOfTheCallerAndAnswersOnce hold the thread to prove dispatch returned
       // first.
       asio::post(g_elsewhere, [responder, result = json{port, baud, data}] { responder->resolve(result); });
     }}},
    {"serial_write_bytes", SyncCommand{[](const ArgReader& a, StateRegistry&) -> json { return a.bytes("data"); }}},
    {"serial_set_signal", SyncCommand{[](const ArgReader& a, StateRegistry&) -> json { return a.boolean("dtr"); }}},
    {"push_output", SyncCommand{[](const ArgReader& a, StateRegistry&) -> json { return json{{"got", a.any("payload")}}; }}},
    {"get_mapping", SyncCommand{[](const ArgReader&, StateRegistry&) -> json { return json::array(); }}},
    {"clear_event_log", SyncCommand{[](const ArgReader&, StateRegistry&) -> json { throw CommandError("disk full"); }}},
    {"start_connector",
     AsyncCommand{[](const ArgReader& a, StateRegistry&) -> asio::awaitable<json> {
       // Both arguments are read before the first co_await, so a missing port or a bad
       // dtrOnConnect is answered as an argument error without waiting on the timer.
       auto port = a.text("port");
       // The cases show an absent key and null both give an empty optional, turned into "none"
       // below, while a non-boolean is an error.
       auto dtr = a.optional_bool("dtrOnConnect");
       // A 5 ms timer forces a real suspension, so the answer comes only after the coroutine
       // resumes on the runtime's executor.
       asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
       co_await t.async_wait(asio::use_awaitable);
       co_return json{port, dtr ? json(*dtr) : json("none")};
     }}},
};

class Dispatch : public ::testing::Test {
 protected:
  CommandAnswer call(const std::string& name, const char* args) {
    auto responder = std::make_shared<RecordingResponder>();
    // The args text is parsed into ordered_json, so key order reaches the command as written.
    CommandCall c{name, std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::parse(args)), responder};
    // handled_ records whether the table held the name. UnknownOrMiscasedNamesAreLeftToTheShell
    // reads it after each call.
    handled_ = dispatch_command(std::move(c), ctx_, kTable);
    if (!handled_) {
      // Null args, as the shell passes for an unknown name. reject_not_found produces the error
      // "Command <name> not found".
      reject_not_found(CommandCall{name, nullptr, responder});
    }
    auto f = responder->future();
    // If no answer comes within five seconds, EXPECT records a failure.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  }
  StateRegistry states_;
  // A two-thread Runtime that AsyncCommand coroutines run on. ctx_ refers to states_ and rt_, so
  // both must stay declared above it to be built first.
  Runtime rt_{2};
  CommandContext ctx_{states_, rt_};
  bool handled_ = false;
};

TEST_F(Dispatch, DecodesEachArgumentKindOrAnswersTheArgumentError) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* expected;  // the JSON result, or the error text
  };
  // Errors follow "invalid args `<key>` for command `<name>`: <reason>". For u32, 4294967295
  // passes; -1 and 4294967296 are invalid values; 9600.0 and "9600" are invalid types.
  const Case cases[] = {
      {"panel_write_frames", R"({"portName":"/dev/ttyUSB1","baud":9600,"data":"x"})", true, R"(["/dev/ttyUSB1",9600,"x"])"},
      {"panel_write_frames", R"({"portName":"p","baud":4294967295,"data":""})", true, R"(["p",4294967295,""])"},
      {"panel_write_frames", R"({"portName":"p","baud":9600.0,"data":"x"})", false,
       "invalid args `baud` for command `panel_write_frames`: invalid type: floating point `9600.0`, expected u32"},
      {"panel_write_frames", R"({"portName":"p","baud":"9600","data":"x"})", false,
       "invalid args `baud` for command `panel_write_frames`: invalid type: string \"9600\", expected u32"},
      {"panel_write_frames", R"({"portName":"p","baud":-1,"data":"x"})", false,
       "invalid args `baud` for command `panel_write_frames`: invalid value: integer `-1`, expected u32"},
      {"panel_write_frames", R"({"portName":"p","baud":4294967296,"data":"x"})", false,
       "invalid args `baud` for command `panel_write_frames`: invalid value: integer `4294967296`, expected u32"},
      {"panel_write_frames", R"({"baud":-1})", false,
       "invalid args `portName` for command `panel_write_frames`: command panel_write_frames missing required key portName"},
      {"serial_write_bytes", R"({"data":[16,2,255]})", true, "[16,2,255]"},
      {"serial_write_bytes", R"({"data":[]})", true, "[]"},
      {"serial_write_bytes", R"({"data":[256]})", false,
       "invalid args `data` for command `serial_write_bytes`: invalid value: integer `256`, expected u8"},
      {"serial_write_bytes", R"({"data":[1.5]})", false,
       "invalid args `data` for command `serial_write_bytes`: invalid type: floating point `1.5`, expected u8"},
      {"serial_write_bytes", R"({"data":"ABC"})", false,
       "invalid args `data` for command `serial_write_bytes`: invalid type: string \"ABC\", expected a sequence"},
      {"serial_set_signal", R"({"dtr":null})", false,
       "invalid args `dtr` for command `serial_set_signal`: invalid type: null, expected a boolean"},
      {"push_output", R"({"payload":null})", true, R"({"got":null})"},
      {"push_output", R"({})", false,
       "invalid args `payload` for command `push_output`: command push_output missing required key payload"},
      {"get_mapping", R"({"shared":5,"extra":[1,2]})", true, "[]"},
      {"clear_event_log", R"({})", false, "disk full"},
      {"start_connector", R"({"port":"COM3"})", true, R"(["COM3","none"])"},
      {"start_connector", R"({"port":"COM3","dtrOnConnect":null})", true, R"(["COM3","none"])"},
      {"start_connector", R"({"port":"COM3","dtrOnConnect":false})", true, R"(["COM3",false])"},
      {"start_connector", R"({"port":"COM3","dtrOnConnect":"yes"})", false,
       "invalid args `dtrOnConnect` for command `start_connector`: invalid type: string \"yes\", expected a boolean"},
      {"start_connector", R"({"dtrOnConnect":true})", false,
       "invalid args `port` for command `start_connector`: command start_connector missing required key port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto a = call(c.name, c.args);
    EXPECT_TRUE(handled_);
    EXPECT_EQ(a.ok, c.ok);
    // A success is compared as parsed JSON, a failure as a JSON string holding the error text.
    if (c.ok)
      EXPECT_EQ(a.value, json::parse(c.expected));
    else
      EXPECT_EQ(a.value, json(c.expected));
  }
}

// json built in C++ stores these integers as signed, whereas parsing stores non-negative ones as
// unsigned. The readers must accept both, while -1 still fails.
TEST_F(Dispatch, IntegersBuiltSignedInCppDecodeLikeParsedOnes) {
  const json args = {{"data", {16, 2, 255}}, {"portName", "p"}, {"baud", 9600}};
  EXPECT_EQ(ArgReader("serial_write_bytes", args).bytes("data"), (std::vector<std::uint8_t>{16, 2, 255}));
  EXPECT_EQ(ArgReader("panel_write_frames", args).u32("baud"), 9600u);
  EXPECT_THROW(ArgReader("panel_write_frames", json{{"baud", -1}}).u32("baud"), ArgError);
  EXPECT_THROW(ArgReader("serial_write_bytes", json{{"data", {-1}}}).bytes("data"), ArgError);
}

TEST_F(Dispatch, UnknownOrMiscasedNamesAreLeftToTheShell) {
  // Case changes, a trailing space, an empty name and camelCase all miss, so matching neither
  // folds case nor trims.
  for (const char* name : {"Get_mapping", "get_mapping ", "", "getMapping"}) {
    const auto a = call(name, "{}");
    EXPECT_FALSE(handled_) << name;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(Dispatch, SynchronousCommandIsAnsweredBeforeDispatchReturns) {
  auto responder = std::make_shared<RecordingResponder>();
  // get_mapping reads no arguments, so null args are enough. answers() is 1 as soon as
  // dispatch_command returns.
  dispatch_command(CommandCall{"get_mapping", nullptr, responder}, ctx_, kTable);
  EXPECT_EQ(responder->answers(), 1);
}

TEST_F(Dispatch, DeferredCommandLetsGoOfTheCallerAndAnswersOnce) {
  // The pool's one thread is held until the dispatch has returned.
  std::promise<void> release;
  // A task that blocks on the promise is posted ahead of the command's resolve on the pool's only
  // thread. answers() == 0 after dispatch then proves dispatch returned without waiting for the
  // answer.
  asio::post(g_elsewhere, [gate = release.get_future().share()] { gate.wait(); });
  auto responder = std::make_shared<RecordingResponder>();
  auto args = std::make_shared<const nlohmann::ordered_json>(
      nlohmann::ordered_json::parse(R"({"portName":"p","baud":1200,"data":"d"})"));
  EXPECT_TRUE(dispatch_command(CommandCall{"panel_write_frames", args, responder}, ctx_, kTable));
  EXPECT_EQ(responder->answers(), 0);
  // Releasing the gate lets the queued resolve run.
  release.set_value();
  auto answer = responder->future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, json::parse(R"(["p",1200,"d"])"));
  // Exactly one answer, not one per path.
  EXPECT_EQ(responder->answers(), 1);
}

TEST(CommandTable, PushOutputPublishesTheSortedOutputText) {
  StateRegistry states;
  auto hub = std::make_shared<WsHub>();
  // The hub is registered in the StateRegistry that push_output gets from its context.
  states.manage(hub);
  Runtime rt(1);
  // Subscribed before dispatch, so the published text is waiting when try_receive runs.
  auto rx = hub->subscribe();
  auto responder = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatch_command(
      CommandCall{"push_output", std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::parse(R"({"payload":{"b":1,"a":2}})")), responder},
      CommandContext{states, rt}));
  auto a = responder->future().get();
  EXPECT_TRUE(a.ok);
  // push_output answers null. Its effect is the text published below.
  EXPECT_TRUE(a.value.is_null());
  auto r = rx.try_receive();
  ASSERT_TRUE(std::holds_alternative<HubText>(r));
  // Written as b then a, the payload comes out a then b, and "type" follows "payload", so the
  // published text has sorted keys.
  EXPECT_EQ(*std::get<HubText>(r), R"({"payload":{"a":2,"b":1},"type":"output"})");
}

}  // namespace
}  // namespace valdrin
