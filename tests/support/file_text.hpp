#pragma once
// The bytes of a file the code under test wrote, as they stand.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace valdrin::test {

/// "" when there is no such file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace valdrin::test
