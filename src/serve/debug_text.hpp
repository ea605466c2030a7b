#pragma once
// Quoted renderings of names in log lines: a name between double quotes, with a
// backslash before a quote or backslash and escapes for characters that do not print.
#include <string>
#include <string_view>
#include <vector>

namespace valdrin::serve {

/// "\"name\"" for a UTF-8 name; \t \r \n \0 as such, every other character that does not
/// print (controls, format characters, separators but the blank) as \u{..}; bytes that are
/// no UTF-8 as \xNN.
std::string debug_quoted(std::string_view utf8);

/// ["a", "b"]: each name quoted as above, ", " between them; [] when empty.
std::string debug_list(const std::vector<std::string>& names);

}  // namespace valdrin::serve
