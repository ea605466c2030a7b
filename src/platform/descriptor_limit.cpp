/*
 * Reads and raises the process's open-file limits through getrlimit and setrlimit.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace valdrin::platform {

DescriptorLimit descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  return {static_cast<std::uint64_t>(lim.rlim_cur), static_cast<std::uint64_t>(lim.rlim_max)};
}

DescriptorLimit raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Read again because setrlimit's result is ignored: only a fresh read shows whether the raise
  // took.
  return descriptor_limit();
}

}  // namespace valdrin::platform
