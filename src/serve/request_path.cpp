/*
 * Reduces a request target to its path with target_path, then splits it on "/" and decodes each
 * segment with decode_segment. A single bad segment refuses the whole path, so callers get either
 * every segment or nothing.
 */
#include "serve/request_path.hpp"

#include "main/unicode_text.hpp"

namespace valdrin::serve {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One decoding pass: "%252e" becomes the literal name "%2e", never ".".
std::optional<std::string> decode_segment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Two characters must follow "%": a trailing "%" or "%4" is refused. "%41" has size 3, and 0
      // + 2 >= 3 is false, so it decodes to "A".
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked on the decoded byte, so "%2F", "%5C" and "%00" are refused as well as the raw
    // characters.
    if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
    out.push_back(c);
  }
  if (!unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::string_view target_path(std::string_view target) {
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    const auto path = target.find('/', scheme + 3);
    if (path == std::string_view::npos) return "/";
    target.remove_prefix(path);
  }
  if (!target.starts_with('/')) return {};
  // "/a/b?x=1#top" gives "/a/b".
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<RequestPath> parse_request_path(std::string_view raw) {
  if (!raw.starts_with('/')) return std::nullopt;
  RequestPath out;
  // "/" gives no segments with trailing_slash set.
  out.trailing_slash = raw.ends_with('/');
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const auto end = raw.find('/', pos);
    const auto seg = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? raw.size() : end + 1;
    if (seg.empty()) continue;
    auto decoded = decode_segment(seg);
    // Tested after decoding, so "%2e%2e" is refused like "..".
    if (!decoded || decoded->starts_with('.')) return std::nullopt;
    out.segments.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace valdrin::serve
