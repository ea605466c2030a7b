/*
 * Drives app_main with event-loop callbacks of its own: a normal run must hand the callback a
 * launch whose logs folder sits beside the executable and already exists, and whose command states
 * hold all five managed states, then return 0. A FatalError thrown from the callback must make
 * app_main return 101 after printing the error's text and a newline to standard error.
 */
#include "app/startup.hpp"

#include "main/hub.hpp"
#include "main/shared.hpp"
#include "device/serial_state.hpp"
#include "serve/serve_state.hpp"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

TEST(Startup, EventLoopGetsEveryManagedStateAndTheLogFolder) {
  bool ran = false;
  const int rc = app_main([&](ShellLaunch& launch) {
    ran = true;
    EXPECT_EQ(launch.logs_dir, executable_path().parent_path() / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(launch.logs_dir));
    EXPECT_TRUE(launch.commands->states.try_get<WsHub>());
    EXPECT_TRUE(launch.commands->states.try_get<SharedState>());
    EXPECT_TRUE(launch.commands->states.try_get<SerialState>());
    EXPECT_TRUE(launch.commands->states.try_get<ServeState>());
    EXPECT_TRUE(launch.commands->states.try_get<AppHandle>());
    EXPECT_EQ(launch.context.identifier, "com.valdrin.app");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(rc, 0);
}

TEST(Startup, FailureOfTheEventLoopExitsWith101AndItsMessage) {
  testing::internal::CaptureStderr();
  const int rc = app_main([](ShellLaunch&) { throw FatalError("error while running the application: no display"); });
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 101);
  EXPECT_EQ(err, "error while running the application: no display\n");
}

}  // namespace
}  // namespace valdrin
