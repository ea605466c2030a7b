/*
 * Decides how a file request is answered from the file's validators and the request's conditional
 * and range headers. evaluate_file_request checks If-Match (else If-Unmodified-Since), then
 * If-None-Match (else If-Modified-Since). Only for GET with a Range does it weigh If-Range before
 * parse_range yields a partial or unsatisfiable answer. make_etag builds the strong tag that
 * list_matches compares against, and content_range renders the Content-Range value for the answer.
 */
#include "serve/file_conditions.hpp"

#include "serve/http_date.hpp"

#include <charconv>
#include <cstdio>

namespace valdrin::serve {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when some entity-tag of the comma-separated list matches ours. "*" matches
// any current file; the weak comparison ignores the "W/" prefix on both sides.
bool list_matches(std::string_view list, std::string_view etag, bool weak) {
  list = trim_ows(list);
  if (list == "*") return true;
  std::size_t pos = 0;
  // pos steps past each comma, and size + 1 ends the loop after the last item; pos <= size lets an
  // empty item after a trailing comma be read too.
  while (pos <= list.size()) {
    const auto comma = list.find(',', pos);
    auto tag = trim_ows(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    const bool is_weak = tag.starts_with("W/");
    if (is_weak) {
      // A weak tag never matches in the strong comparison used for If-Match.
      if (!weak) continue;
      tag.remove_prefix(2);
    }
    if (tag == etag) return true;
  }
  return false;
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// One "first-last", "first-" or "-suffix" range; nullopt when the header is to be
// ignored, Kind::range_not_satisfiable when it parses but misses the file.
std::optional<FileAnswer> parse_range(std::string_view header, std::uint64_t size) {
  header = trim_ows(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  const auto spec = trim_ows(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first_text = spec.substr(0, dash);
  const auto last_text = spec.substr(dash + 1);
  FileAnswer unsatisfiable{FileAnswer::Kind::range_not_satisfiable};
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_u64(last_text, suffix)) return std::nullopt;
    // Suffix example: with size 1000, "-300" gives 700-999, and "-5000" gives the whole file,
    // 0-999.
    if (suffix == 0 || size == 0) return unsatisfiable;
    first = suffix >= size ? 0 : size - suffix;
    last = size - 1;
  } else {
    if (!parse_u64(first_text, first)) return std::nullopt;
    if (last_text.empty()) {
      // An open range runs to the end. For an empty file last stays 0, and the first >= size check
      // below answers 416.
      last = size == 0 ? 0 : size - 1;
    } else {
      if (!parse_u64(last_text, last) || last < first) return std::nullopt;
      // A last byte beyond the file is clamped: with size 1000, "500-2000" becomes 500-999, and
      // the inclusive length below is 500.
      if (size > 0 && last >= size) last = size - 1;
    }
    if (first >= size) return unsatisfiable;
  }
  return FileAnswer{FileAnswer::Kind::partial, first, last - first + 1};
}

}  // namespace

std::string make_etag(std::uint64_t inode, std::uint64_t size, std::int64_t mtime_ns) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(inode),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(mtime_ns));
  return buf;
}

FileAnswer evaluate_file_request(const FileValidators& file, const ConditionalHeaders& req, bool is_get) {
  using Kind = FileAnswer::Kind;
  if (req.if_match) {
    if (!list_matches(*req.if_match, file.etag, false)) return {Kind::precondition_failed};
  } else if (req.if_unmodified_since) {
    // An unparsable date is ignored, and the request goes on as if the header were absent.
    if (auto since = parse_http_date(*req.if_unmodified_since); since && file.modified > *since)
      return {Kind::precondition_failed};
  }
  if (req.if_none_match) {
    if (list_matches(*req.if_none_match, file.etag, true)) return {Kind::not_modified};
  } else if (req.if_modified_since) {
    // A file whose modification second is not after the given date answers 304.
    if (auto since = parse_http_date(*req.if_modified_since); since && file.modified <= *since)
      return {Kind::not_modified};
  }
  const FileAnswer full{Kind::full, 0, file.size};
  if (!is_get || !req.range) return full;
  if (req.if_range) {
    const auto cond = trim_ows(*req.if_range);
    // An If-Range that starts with a quote is an entity-tag compared exactly; otherwise it must be
    // a date equal to the Last-Modified second. A mismatch or an unparsable date sends the full
    // file.
    const bool still_valid = cond.starts_with('"') ? cond == file.etag
                                                    : parse_http_date(cond) == std::optional<std::time_t>(file.modified);
    if (!still_valid) return full;
  }
  // A Range that parse_range ignores falls back to the full answer.
  return parse_range(*req.range, file.size).value_or(full);
}

std::string content_range(const FileAnswer& answer, std::uint64_t size) {
  char buf[80];
  if (answer.kind == FileAnswer::Kind::partial)
    std::snprintf(buf, sizeof buf, "bytes %llu-%llu/%llu", static_cast<unsigned long long>(answer.offset),
                  static_cast<unsigned long long>(answer.offset + answer.length - 1), static_cast<unsigned long long>(size));
  else
    std::snprintf(buf, sizeof buf, "bytes */%llu", static_cast<unsigned long long>(size));
  return buf;
}

}  // namespace valdrin::serve
