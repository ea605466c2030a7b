#pragma once
// A failure that ends start-up: its message goes to standard error, the exit status is 101.
#include <stdexcept>

namespace valdrin {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kFatalExit = 101;

}  // namespace valdrin
