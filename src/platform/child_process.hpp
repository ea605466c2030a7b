#pragma once
// Starting a process that is to live no longer than this one: the window's process, which
// is this executable started again.
#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

namespace valdrin::platform {

/// Starts `program` with the argument vector {argv0} and this process's environment, in
/// which `extra_env` ("NAME=value") adds or replaces entries. Of this process's
/// descriptors the child keeps standard input, output and error and `keep_fd`, under
/// the same number; every other one closes on the exec. The child starts with no signal
/// blocked, and gets `death_signal` when the thread that started it ends: call it from
/// the main thread, which lives as long as the process. Returns the child's id, or why
/// it could not be started (the fork or the exec failed).
std::variant<pid_t, std::string> start_child(const std::string& program, const std::string& argv0,
                                             const std::vector<std::string>& extra_env, int keep_fd,
                                             int death_signal);

}  // namespace valdrin::platform
