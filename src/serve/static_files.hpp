#pragma once
// The static-file service mounted at "/": files of one base folder, GET and HEAD
// only, "index.html" for "dir/", a redirect for "dir", no listing, no hidden names,
// ETag and Last-Modified with conditional and range requests, no fallback page.
// It never opens anything whose real path lies outside the base folder.
#include "serve/file_conditions.hpp"
#include "serve/web_reply.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace valdrin::serve {

struct StaticRequest {
  std::string_view method;
  std::string_view raw_path;  // target_path() of the request target
  ConditionalHeaders conditions;
};

inline constexpr std::string_view kMethodRefusedBody = "Request did not meet this resource's requirements.";

class StaticFiles {
 public:
  /// Resolves the base folder to its canonical form. When that fails, or it is not a
  /// folder, the ERROR line "Specified path is not a directory: <quoted path>" is
  /// logged and every file request answers 404.
  explicit StaticFiles(const std::filesystem::path& base_dir);

  WebReply serve(const StaticRequest& req) const;

  const std::optional<std::string>& base() const { return base_; }

 private:
  std::optional<std::string> base_;  // canonical, no trailing "/" (except for "/" itself)
};

}  // namespace valdrin::serve
