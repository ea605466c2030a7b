#pragma once
// Unicode rules shared by the line mapping and the designation parser.
#include <string>
#include <string_view>

namespace valdrin::unicode {

/// Full Unicode upper-casing (special casing included: "straße" -> "STRASSE").
/// Invalid UTF-8 is read with U+FFFD in place of each bad sequence.
std::string to_upper(std::string_view utf8);

/// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view utf8);

}  // namespace valdrin::unicode
