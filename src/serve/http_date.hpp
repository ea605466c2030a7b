#pragma once
// HTTP dates (RFC 9110 section 5.6.7), always in GMT.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::serve {

/// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::time_t t);

/// Reads the IMF-fixdate form and the two obsolete forms (RFC 850 and asctime);
/// nullopt for anything else, which a conditional header then ignores.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace valdrin::serve
