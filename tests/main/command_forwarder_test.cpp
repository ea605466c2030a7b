/*
 * Checks CommandForwarder end to end against a core-side dispatcher over a Unix socket pair. Link
 * wires both sides: forward encodes and sends through window_end. core_end parses each request,
 * wraps its id in a ChannelResponder that replies through core_end, and posts the dispatch onto a
 * CommandQueue. Replies reaching window_end go to forwarder->answer, which settles the waiting
 * call. Tests run the GLib main context until answers arrive, then check each answer kind, order
 * over 200 calls, and that replies matching no waiting call answer nothing.
 */
#include "main/command_forwarder.hpp"

#include "main/channel_end.hpp"
#include "main/channel_responder.hpp"
#include "main/command_channel.hpp"
#include "support/main_context.hpp"
#include "main/command_dispatch.hpp"
#include "main/command_queue.hpp"
#include "main/command_spec.hpp"
#include "support/recording_responder.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace valdrin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CommandAnswer;
using test::RecordingResponder;

// 100,000 objects, each with a space and a two-byte é, 1,800,001 bytes in all. A parse and dump
// would drop the spaces, so a byte-for-byte match proves the text went through untouched.
std::string big_list() {
  std::string text = "[";
  for (int i = 0; i < 100'000; ++i) text += (i ? "," : "") + std::string(R"({"b":2, "a":"é"})");
  return text + "]";
}

// Commands of each kind the core's table has: a value, a text answer, a handler's
// error, an argument error, an answer from another thread, and one that never answers.
const CommandSpec kTable[] = {
    {"get_mapping", SyncCommand{[](const ArgReader&, StateRegistry&) -> json { return json::array({"x"}); }}},
    {"get_event_log", SyncTextCommand{[](const ArgReader&, StateRegistry&) { return JsonText{big_list()}; }}},
    {"clear_event_log", SyncCommand{[](const ArgReader&, StateRegistry&) -> json { throw CommandError("disk full"); }}},
    {"push_output", SyncCommand{[](const ArgReader& a, StateRegistry&) -> json { return a.any("payload"); }}},
    {"panel_write_frames",
     DeferredCommand{[](const ArgReader& a, StateRegistry&, std::shared_ptr<CommandResponder> responder) {
       // Resolves from a detached thread, off the core queue, with the port read before the thread
       // starts.
       std::thread([responder, port = a.text("portName")] { responder->resolve(port); }).detach();
     }}},
    {"stop_connector", DeferredCommand{[](const ArgReader&, StateRegistry&, std::shared_ptr<CommandResponder>) {}}},
};

/// The window process's forwarder and the core's table, joined by a socket pair as the
/// real channel joins the two processes.
struct Link {
  StateRegistry states;
  // One worker thread, passed by reference in each CommandContext.
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(1);
  // Dispatch runs here, off the socket callback, in the order requests were posted.
  CommandQueue core_thread;
  std::shared_ptr<ChannelEnd> window_end, core_end;
  std::unique_ptr<CommandForwarder> forwarder;
  // Errors returned by forwarder->answer for replies it could not match.
  std::vector<std::string> stray;

  Link() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The sender captures this and reads window_end when it is called, so assigning window_end
    // after this line is enough.
    forwarder = std::make_unique<CommandForwarder>([this](std::string f) { window_end->send(std::move(f)); });
    window_end = ChannelEnd::open(
        fds[0],
        [this](std::string p) {
          // answer returns an error text only for a reply it cannot use. Those are kept so tests
          // can require none.
          if (auto error = forwarder->answer(p)) stray.push_back(*error);
        },
        nullptr);
    core_end = ChannelEnd::open(
        fds[1],
        [this](std::string p) {
          // Only requests travel from the window side in these tests.
          auto message = parse_window_message(p);
          auto& request = std::get<ChannelRequest>(message);
          // A weak_ptr, so responders held by a detached thread or a queued task do not keep
          // core_end alive. Once the end is gone, a late reply is dropped.
          std::weak_ptr<ChannelEnd> end = core_end;
          auto responder = std::make_shared<ChannelResponder>(request.id, [end](std::string f) {
            if (auto e = end.lock()) e->send(std::move(f));
          });
          CommandCall call{request.cmd, request.args, responder, request.window};
          core_thread.post([this, call = std::move(call), responder] {
            // For a name missing from kTable, not_handled sends that reply kind, and the caller
            // then gets "Command <name> not found", as the Get_mapping case expects.
            if (!dispatch_command(call, CommandContext{states, *runtime}, kTable)) responder->not_handled();
          });
        },
        nullptr);
  }
  ~Link() {
    window_end->close();
    core_end->close();
  }

  // Runs the main loop until the responder's callback fills got. If the loop gives up, an empty
  // answer is returned so the checks fail.
  CommandAnswer call(const std::string& name, const nlohmann::ordered_json& args) {
    std::optional<CommandAnswer> got;
    auto responder = std::make_shared<RecordingResponder>([&](const CommandAnswer& a) { got = a; });
    EXPECT_TRUE(forwarder->forward(
        CommandCall{name, std::make_shared<const nlohmann::ordered_json>(args), std::move(responder), "main"}));
    EXPECT_TRUE(test::run_main_context_until([&] { return got.has_value(); })) << name;
    return got.value_or(CommandAnswer{});
  }
};

TEST(CommandForwarder, EveryCallIsAnsweredAsTheCoreAnswersIt) {
  Link link;
  const std::string list = big_list();
  // stop_connector's handler drops its responder without answering. The caller then gets the error
  // "the command ended without an answer".
  const struct {
    const char* name;
    const char* args;
    bool ok;
    json value;
    const char* text;  // an answer written as text by its command, byte for byte
  } cases[] = {
      {"get_mapping", "{}", true, json::array({"x"}), nullptr},
      {"get_event_log", "{}", true, nullptr, list.c_str()},
      {"clear_event_log", "{}", false, "disk full", nullptr},
      {"push_output", R"({"payload":{"z":1,"a":[true,null]}})", true, json{{"z", 1}, {"a", {true, nullptr}}}, nullptr},
      {"push_output", "{}", false,
       "invalid args `payload` for command `push_output`: command push_output missing required key payload", nullptr},
      {"panel_write_frames", R"({"portName":"/dev/ttyUSB0"})", true, "/dev/ttyUSB0", nullptr},
      {"Get_mapping", "{}", false, "Command Get_mapping not found", nullptr},
      {"stop_connector", "{}", false, "the command ended without an answer", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto answer = link.call(c.name, nlohmann::ordered_json::parse(c.args));
    EXPECT_EQ(answer.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(answer.value, c.value);
      continue;
    }
    // A value comes as the core wrote it, and the page gets that text unchanged.
    ASSERT_TRUE(answer.text);
    // get_event_log's text is compared byte for byte. Other values are compared after parsing.
    if (c.text)
      EXPECT_EQ(*answer.text, c.text);
    else
      EXPECT_EQ(json::parse(*answer.text), c.value);
  }
  // Zero waiting calls means each call was removed once answered, including the one that never got
  // a value.
  EXPECT_EQ(link.forwarder->waiting(), 0u);
  EXPECT_TRUE(link.stray.empty());
}

TEST(CommandForwarder, CallsAreAnsweredInTheOrderTheCoreRunsThem) {
  Link link;
  std::vector<int> order;
  constexpr int kCalls = 200;
  // All 200 calls are forwarded before the loop runs, so replies pile up and must still come back
  // 0 to 199.
  for (int i = 0; i < kCalls; ++i) {
    auto responder = std::make_shared<RecordingResponder>([&order](const CommandAnswer& a) {
      // push_output here echoes its payload, so each answer's text is its call's index.
      order.push_back(json::parse(*a.text).get<int>());
    });
    nlohmann::ordered_json args;
    args["payload"] = i;
    link.forwarder->forward(
        CommandCall{"push_output", std::make_shared<const nlohmann::ordered_json>(args), std::move(responder), "main"});
  }
  ASSERT_TRUE(test::run_main_context_until([&] { return order.size() == kCalls; }));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandForwarder, AReplyThatFitsNoCallIsReportedAndAnswersNothing) {
  // The sender discards frames, so nothing reaches a core and only answer() feeds replies in.
  CommandForwarder forwarder([](std::string) {});
  bool answered = false;
  auto responder = std::make_shared<RecordingResponder>([&](const CommandAnswer&) { answered = true; });
  forwarder.forward(CommandCall{"get_mapping", nullptr, responder, "main"});
  const auto payload = [](const std::string& frame) {
    FrameSplitter s;
    s.feed(frame);
    return *s.next();
  };
  // No call has id 99, so the reply is reported with its id.
  EXPECT_EQ(forwarder.answer(payload(encode_reply(99, ChannelReply::Kind::value, "null"))),
            "a reply to no waiting call: 99");
  // A payload that does not parse is reported with the parser's reason.
  EXPECT_TRUE(forwarder.answer("garbage")->starts_with("not a channel"));
  EXPECT_FALSE(answered);
  // Both bad replies left the one call waiting and unanswered.
  EXPECT_EQ(forwarder.waiting(), 1u);
  // Id 1 matches the single forwarded call. nullopt means the reply was used, and the responder
  // fires.
  EXPECT_EQ(forwarder.answer(payload(encode_reply(1, ChannelReply::Kind::value, "[]"))), std::nullopt);
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace valdrin
