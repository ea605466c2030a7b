#pragma once
// Reads a small file (a /proc or /sys entry) whole. The descriptor is close-on-exec
// (a stream opened with std::ifstream is not): a helper process started at that
// moment on another thread must not inherit it.
#include <filesystem>
#include <optional>
#include <string>

namespace valdrin::platform {

/// The file's bytes, or nullopt when it cannot be opened or read.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace valdrin::platform
