#include "serve/debug_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace valdrin::serve {

namespace {

void append_escape(std::string& out, UChar32 cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

// Controls, format characters (U+200B, U+00AD, the bidirectional overrides), surrogates,
// private use, unassigned code points, and every separator but the plain blank: none of
// them shows as itself in a log line, and some reorder the text around them.
bool prints(UChar32 cp) {
  constexpr std::uint32_t kHidden = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK |
                                    U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK;
  return cp == ' ' || (U_GET_GC_MASK(cp) & kHidden) == 0;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    if (cp < 0) {  // bytes that are no UTF-8, each as \xNN
      for (auto j = start; j < i; ++j) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(bytes[j]));
        out += buf;
      }
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (prints(cp)) out.append(s.substr(start, i - start));
        else append_escape(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(names[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace valdrin::serve
