// serve_start as the front end calls it: through the dispatcher, as a task.
#include "app/command_table.hpp"
#include "serve/serve_state.hpp"
#include "serve/static_dir.hpp"
#include "support/recording_responder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <random>

using namespace valdrin;
namespace fs = std::filesystem;

TEST(ServeStartCommand, FailedSearchIsRejectedWithItsTextAndLeavesTheStateAlone) {
  const auto empty = fs::temp_directory_path() / ("valdrin-cmd-" + std::to_string(std::random_device{}()));
  fs::create_directories(empty);
  AppHandle app;
  app.resource_dir = empty;
  // The search also looks beside this test program; should pages lie there, the
  // command would bind the program's own port 8080, which tests never do.
  if (std::holds_alternative<fs::path>(serve::resolve_static_dir(app))) GTEST_SKIP() << "pages beside the test program";

  StateRegistry states;
  states.manage(std::make_shared<AppHandle>(app));
  auto serve_state = std::make_shared<ServeState>();
  states.manage(serve_state);
  Runtime runtime(1);
  auto capture = std::make_shared<test::RecordingResponder>();
  auto answer = capture->future();
  ASSERT_TRUE(dispatch_command(CommandCall{"serve_start", nullptr, capture}, CommandContext{states, runtime}));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const test::CommandAnswer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Aucun dossier statique trouvé (Resources root ni ../dist)");
  EXPECT_FALSE(serve_state->running_port);
  EXPECT_FALSE(serve_state->fixed_port_failed);
  fs::remove_all(empty);
}
