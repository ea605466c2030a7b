#include "platform/port_holders.hpp"

#include "platform/small_file.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <optional>
#include <string_view>

namespace valdrin::platform {

namespace fs = std::filesystem;

namespace {

// The pseudo-terminal multiplexer (/dev/ptmx and /dev/pts/ptmx): each descriptor of it
// is the master side of one terminal, whose number its fdinfo names.
constexpr unsigned kPtmxMajor = 5, kPtmxMinor = 2;
// Slave sides of pseudo-terminals: majors 136 to 143, 256 terminals each.
constexpr unsigned kPtySlaveFirstMajor = 136, kPtySlaveLastMajor = 143;

/// What identifies "the same port": the device number for a character device (any node
/// or link that leads to it), the file itself otherwise.
struct DeviceKey {
  bool is_char = false;
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;

  static DeviceKey of(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return DeviceKey{true, st.st_rdev, 0, 0};
    return DeviceKey{false, 0, st.st_dev, st.st_ino};
  }
  bool matches(const struct stat& st) const {
    if (is_char) return S_ISCHR(st.st_mode) && st.st_rdev == rdev;
    return !S_ISCHR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
  }
};

std::optional<unsigned> pty_index(const DeviceKey& key) {
  if (!key.is_char) return std::nullopt;
  const unsigned maj = major(key.rdev);
  if (maj < kPtySlaveFirstMajor || maj > kPtySlaveLastMajor) return std::nullopt;
  return (maj - kPtySlaveFirstMajor) * 256 + minor(key.rdev);
}

/// The terminal number of a master descriptor, from its fdinfo "tty-index:" line.
std::optional<unsigned> master_index(const fs::path& fdinfo) {
  std::istringstream in(read_small_file(fdinfo).value_or(std::string()));
  constexpr std::string_view kField = "tty-index:";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kField)) continue;
    std::size_t i = kField.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    unsigned n = 0;
    const auto [p, ec] = std::from_chars(line.data() + i, line.data() + line.size(), n);
    if (ec == std::errc()) return n;
  }
  return std::nullopt;
}

/// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool is_pid_name(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<std::vector<pid_t>> other_port_holders(const std::vector<std::string>& paths, const fs::path& proc_root) {
  struct Port {
    DeviceKey key;
    std::optional<unsigned> index;  // the terminal number of a pseudo-terminal's slave
  };
  std::vector<std::optional<Port>> ports;
  // The character devices sorted by number, so that a descriptor is looked up, not
  // compared with every port; other files (rare) are compared one by one.
  std::vector<std::pair<dev_t, std::size_t>> devices;
  std::vector<std::size_t> files;
  bool any_pty = false;
  for (const std::string& path : paths) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      ports.emplace_back();
      continue;
    }
    const auto key = DeviceKey::of(st);
    ports.push_back(Port{key, pty_index(key)});
    any_pty = any_pty || ports.back()->index.has_value();
    if (key.is_char)
      devices.emplace_back(key.rdev, ports.size() - 1);
    else
      files.push_back(ports.size() - 1);
  }
  std::sort(devices.begin(), devices.end());

  std::vector<std::vector<pid_t>> holders(paths.size());
  if (devices.empty() && files.empty()) return holders;
  const pid_t self = ::getpid();
  std::vector<char> holds_port(paths.size()), holds_master(paths.size());

  // readdir rather than directory_iterator: processes end while we look, and a vanished
  // folder must only end that process's scan, never throw.
  for (const std::string& name : entries(proc_root)) {
    if (!is_pid_name(name)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;

    const fs::path proc = proc_root / name;
    DIR* fds = ::opendir((proc / "fd").c_str());
    if (!fds) continue;
    std::fill(holds_port.begin(), holds_port.end(), 0);
    std::fill(holds_master.begin(), holds_master.end(), 0);
    bool any = false;
    // fstatat against the open folder: no path lookup through /proc per descriptor.
    while (const dirent* e = ::readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      struct stat st{};
      if (::fstatat(::dirfd(fds), e->d_name, &st, 0) != 0) continue;
      if (S_ISCHR(st.st_mode)) {
        if (any_pty && major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor) {
          const auto master = master_index(proc / "fdinfo" / e->d_name);
          for (std::size_t i = 0; master && i < ports.size(); ++i)
            if (ports[i] && ports[i]->index == master) holds_master[i] = 1;
          continue;
        }
        auto [lo, hi] = std::equal_range(devices.begin(), devices.end(), std::pair<dev_t, std::size_t>(st.st_rdev, 0),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (; lo != hi; ++lo) holds_port[lo->second] = any = true;
      } else {
        for (const std::size_t i : files)
          if (ports[i]->key.matches(st)) holds_port[i] = any = true;
      }
    }
    ::closedir(fds);
    if (!any) continue;
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (holds_port[i] && !holds_master[i]) holders[i].push_back(pid);
  }
  return holders;
}

std::vector<pid_t> other_port_holders(const std::string& path, const fs::path& proc_root) {
  return std::move(other_port_holders(std::vector<std::string>{path}, proc_root).front());
}

}  // namespace valdrin::platform
