#pragma once
// The compact JSON writer used for every text the program builds itself: hub messages,
// passage-log lines and command results keep their declared key order.
#include <cstdint>
#include <string>
#include <string_view>

namespace valdrin::json_text {

/// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r, other
/// controls as \u00xx, everything else (UTF-8 included) as it is. Bytes that are not
/// valid UTF-8 are written as U+FFFD so that the text stays valid JSON.
void append_string(std::string& out, std::string_view s);
/// What append_string adds for s, quotes included: for sizing a text before writing it.
std::size_t string_size(std::string_view s);
void append_uint(std::string& out, std::uint64_t v);

/// Small builder for one compact object with keys in the order they are written.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter& key(std::string_view k);
  ObjectWriter& field(std::string_view k, std::string_view v);
  ObjectWriter& field(std::string_view k, const char* v) { return field(k, std::string_view(v)); }
  ObjectWriter& field(std::string_view k, std::uint64_t v);
  ObjectWriter& null_field(std::string_view k);
  /// Writes already-serialised JSON as the value.
  ObjectWriter& raw_field(std::string_view k, std::string_view json);
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

/// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

/// True when bytes is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace valdrin::json_text
