#pragma once
// SerialState: the open device port's write handle behind its own mutex; empty while
// no connector runs.
#include <mutex>

namespace valdrin {

struct SerialState {
  std::mutex mutex;
  // The write handle and the poisoned-lock rule come with the connector.
};

}  // namespace valdrin
