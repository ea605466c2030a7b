// serve_start as the front end calls it: through the dispatcher, as a task.
#include "app/command_table.hpp"
#include "serve/serve_state.hpp"
#include "serve/static_dir.hpp"
#include "support/call_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace valdrin;
namespace fs = std::filesystem;

TEST(ServeStartCommand, FailedSearchIsRejectedWithItsTextAndLeavesTheStateAlone) {
  const test::TempDir empty("valdrin-cmd");
  AppHandle app;
  app.resource_dir = empty.path();
  // The search also looks beside this test program; should pages lie there, the
  // command would bind the program's own port 8080, which tests never do.
  if (std::holds_alternative<fs::path>(serve::resolve_static_dir(app))) GTEST_SKIP() << "pages beside the test program";

  StateRegistry states;
  states.manage(std::make_shared<AppHandle>(app));
  auto serve_state = std::make_shared<ServeState>();
  states.manage(serve_state);
  Runtime runtime(1);
  auto answer = test::start_command(CommandContext{states, runtime}, "serve_start");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const test::CommandAnswer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Aucun dossier statique trouvé (Resources root ni ../dist)");
  EXPECT_FALSE(serve_state->running_port);
  EXPECT_FALSE(serve_state->fixed_port_failed);
}
