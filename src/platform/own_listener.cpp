/*
 * Collects, from /proc/net/tcp and tcp6, the inodes of sockets listening on the port, then checks
 * the process's own descriptors for a socket link naming one of them. The tables cover the whole
 * network namespace, so the descriptor check is what ties a listener to this process.
 */
#include "platform/own_listener.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>

namespace valdrin::platform {

namespace {

// The state column is hexadecimal, and 0A is the kernel's listening state.
constexpr const char* kListenState = "0A";

// Inodes of the sockets that listen on `port`, from the kernel's table of the form
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
void add_listening_inodes(const char* table, std::uint16_t port, std::unordered_set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos) continue;
    unsigned local_port = 0;
    const char* first = local.data() + colon + 1;
    const char* last = local.data() + local.size();
    // The port is the hex after the last colon: "00000000:1F90" gives 0x1F90, which is 8080.
    // Requiring ptr == last rejects trailing characters.
    if (std::from_chars(first, last, local_port, 16).ptr == last && local_port == port) inodes.insert(inode);
  }
}

}  // namespace

bool is_own_listening_port(std::uint16_t port) {
  std::unordered_set<std::string> inodes;
  add_listening_inodes("/proc/net/tcp", port, inodes);
  add_listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // A socket's link names its inode. substr(8, size - 9) strips the eight characters of
    // "socket:[" and the "]", so the 14-character "socket:[12345]" gives "12345".
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    // "socket:[12345]"
    if (!link_ec && target.starts_with("socket:[") && target.ends_with(']') &&
        inodes.contains(target.substr(8, target.size() - 9)))
      return true;
  }
  return false;
}

}  // namespace valdrin::platform
