#pragma once
// Validators of a served file (ETag, Last-Modified) and what the conditional and
// range headers of a request make of them (RFC 9110 sections 13 and 14).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::serve {

struct FileValidators {
  std::string etag;      // strong, quoted
  std::time_t modified;  // whole seconds, as sent in Last-Modified
  std::uint64_t size;
};

/// A strong ETag from the file's inode, size and modification time in nanoseconds:
/// it changes whenever the file is replaced or rewritten.
std::string make_etag(std::uint64_t inode, std::uint64_t size, std::int64_t mtime_ns);

/// The request headers that matter; absent ones are nullopt.
struct ConditionalHeaders {
  std::optional<std::string_view> if_match{};
  std::optional<std::string_view> if_none_match{};
  std::optional<std::string_view> if_modified_since{};
  std::optional<std::string_view> if_unmodified_since{};
  std::optional<std::string_view> range{};
  std::optional<std::string_view> if_range{};
};

struct FileAnswer {
  enum class Kind { full, partial, not_modified, precondition_failed, range_not_satisfiable };
  Kind kind = Kind::full;
  std::uint64_t offset = 0;  // partial only
  std::uint64_t length = 0;  // full and partial: the bytes to send
};

/// Evaluates the preconditions in the standard order, then a single byte range on
/// GET. Several ranges, or one that does not parse, are ignored: the whole file is
/// sent, as the standard allows.
FileAnswer evaluate_file_request(const FileValidators& file, const ConditionalHeaders& req, bool is_get);

/// "bytes <first>-<last>/<size>" for a partial answer, "bytes */<size>" for 416.
std::string content_range(const FileAnswer& answer, std::uint64_t size);

}  // namespace valdrin::serve
