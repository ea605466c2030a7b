#pragma once
// Which other processes have a terminal open, found as fuser finds them: through their
// descriptors under /proc. A program may hold a port without any lock; on Linux a
// second opener then succeeds and the two share the line, so the opening looks first.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::platform {

/// Processes other than this one with a descriptor on the device behind path (a link
/// such as a socat link= name is followed). A process that holds the master side of a
/// pseudo-terminal is the far end of that line (the device), not a second reader, so its
/// descriptors of the terminal do not count. Processes whose descriptors this user may
/// not read (another user's, without root) are not seen. Empty when path does not exist.
std::vector<pid_t> other_port_holders(const std::string& path,
                                      const std::filesystem::path& proc_root = "/proc");

/// The same for several ports in one pass: every process's descriptors are read once,
/// whatever the number of ports. One list per path, in the order of paths.
std::vector<std::vector<pid_t>> other_port_holders(const std::vector<std::string>& paths,
                                                   const std::filesystem::path& proc_root = "/proc");

}  // namespace valdrin::platform
