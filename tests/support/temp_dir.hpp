#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it
// when the test ends, failed or not.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace valdrin::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "valdrin-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace valdrin::test
