#pragma once
// The path part of a request target, split and decoded for the static-file service.
// Pure: no file system, so every refusal rule is tested with a string.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin::serve {

/// The path of a request target: the query and fragment removed, and for the
/// absolute form ("http://host/p") the scheme and authority too. Empty when the
/// target has no path that starts with "/" (for example "*").
std::string_view target_path(std::string_view target);

struct RequestPath {
  /// Decoded segments, empty ones dropped ("/a//b" is a, b).
  std::vector<std::string> segments;
  /// The raw path ended with "/", which asks for the folder's index page.
  bool trailing_slash = false;
};

/// Splits a raw path (from target_path) and percent-decodes each segment once.
/// Refuses (nullopt) a path that could name something other than a plain file name
/// under the base folder: a bad escape, a decoded "/", "\" or NUL, a segment that is
/// not UTF-8, and a segment that begins with "." (hidden names, "." and "..").
std::optional<RequestPath> parse_request_path(std::string_view raw_path);

}  // namespace valdrin::serve
