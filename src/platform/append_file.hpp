#pragma once
// A file that lines are only ever appended to, held open from its first line on: a line
// must not need a free descriptor, and network clients may hold every one the process
// has. One more descriptor is kept in reserve for opening the file when it is not open:
// the first time, and again after another program deleted or replaced it (its path is
// checked before every line). Not thread-safe: the owner serialises its calls.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::platform {

class AppendFile {
 public:
  AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  /// Appends `bytes` at the end of the file at `path`, created when missing: whole, or
  /// not at all as far as this writer can tell (what a failed or short write left is cut
  /// off again while it is still the file's end). The error's text on failure.
  std::optional<std::string> append(const std::filesystem::path& path, std::string_view bytes);

  /// Empties the file at `path`, created when missing. The error's text on failure.
  std::optional<std::string> truncate(const std::filesystem::path& path);

 private:
  /// The open file at `path`, opened when it is not: a descriptor, or -errno.
  int file_at(const std::filesystem::path& path);
  void close_file();

  int fd_ = -1;
  int reserve_ = -1;
};

}  // namespace valdrin::platform
