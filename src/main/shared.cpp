#include "main/shared.hpp"

#include "main/log_folder.hpp"

#include <random>
#include <system_error>
#include <unistd.h>

namespace valdrin {

SeededHash::SeededHash() : seed(std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32)) {}

std::size_t SeededHash::operator()(const std::string& s) const noexcept {
  // FNV-1a over the key, started from the map's own seed.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

Shared Shared::make() { return make_for(executable_path()); }

Shared Shared::make_for(const std::filesystem::path& exe_path) {
  std::filesystem::path base = exe_path;
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  // Remove the last component: the executable's name, or the temporary folder's own. A
  // trailing separator or "." names no component of its own ("/tmp/probe/" is "/tmp/probe").
  while (base.has_relative_path() && (base.filename().empty() || base.filename() == ".")) base = base.parent_path();
  if (base.has_relative_path()) base = base.parent_path();
  return in_log_folder(choose_log_folder(base).path);
}

Shared Shared::in_log_folder(const std::filesystem::path& folder) {
  Shared s;
  s.log_path = folder / kPassageLogName;
  s.events.reserve(kReservedEvents);
  return s;
}

std::optional<std::uint32_t> Shared::count_pulse(unsigned node) {
  if (node < 1 || node > 5) return std::nullopt;
  return ++node_counters[node];
}

}  // namespace valdrin
