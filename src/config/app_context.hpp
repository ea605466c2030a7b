#pragma once
// AppContext: the application's built-in configuration, built once at start-up on the
// configuration thread.
#include <string>

namespace valdrin {

struct AppContext {
  std::string identifier = "com.valdrin.app";
  std::string product_name = "Valdrin";
};

/// The body of the configuration thread.
AppContext run_context_thread();

}  // namespace valdrin
