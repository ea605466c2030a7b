#pragma once
// Unicode rules: UTF-8 checking and repair (the one place for it), and the case and
// white-space rules shared by the line mapping and the designation parser.
#include <string>
#include <string_view>

namespace valdrin::unicode {

/// True when bytes is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

/// Replaces every invalid UTF-8 sequence by U+FFFD: the longest start of a sequence
/// that is still well formed counts as one ("\xE2\x82" then "A" is one replacement).
std::string to_valid_utf8(std::string_view bytes);

/// Full Unicode upper-casing (special casing included: "straße" -> "STRASSE").
/// Invalid UTF-8 is read with U+FFFD in place of each bad sequence.
std::string to_upper(std::string_view utf8);

/// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view utf8);

}  // namespace valdrin::unicode
