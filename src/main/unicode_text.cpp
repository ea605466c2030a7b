#include "main/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace valdrin::unicode {

namespace {

// ASCII needs no case tables: no special casing applies to it in the root locale.
bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_upper(std::string_view s) {
  if (s.empty()) return {};
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // Substitute U+FFFD for ill-formed input instead of failing.
  std::vector<UChar> in(s.size() + 1);
  u_strFromUTF8WithSub(in.data(), static_cast<int32_t>(in.size()), &len16, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(s);
  std::vector<UChar> up(static_cast<std::size_t>(len16) * 3 + 4);
  err = U_ZERO_ERROR;
  int32_t up_len = u_strToUpper(up.data(), static_cast<int32_t>(up.size()), in.data(), len16, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    up.resize(static_cast<std::size_t>(up_len) + 1);
    err = U_ZERO_ERROR;
    up_len = u_strToUpper(up.data(), static_cast<int32_t>(up.size()), in.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) return std::string(s);
  std::string out(static_cast<std::size_t>(up_len) * 3 + 4, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, up.data(), up_len, &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace valdrin::unicode
