#include "main/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace valdrin::unicode {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Eight bytes at a time for the long ASCII runs of device texts.
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Per lead byte: the length of its sequence (0: not a lead) and the range of the byte
// after it (E0 and F0 refuse overlongs, ED surrogates, F4 code points past U+10FFFF).
struct LeadTable {
  std::uint8_t len[256];
  std::uint8_t lo[256];
  std::uint8_t hi[256];
  constexpr LeadTable() : len{}, lo{}, hi{} {
    for (int b = 0; b < 256; ++b) {
      lo[b] = 0x80;
      hi[b] = 0xBF;
      len[b] = b < 0x80 ? 1 : b < 0xC2 ? 0 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : b <= 0xF4 ? 4 : 0;
    }
    lo[0xE0] = 0xA0;
    hi[0xED] = 0x9F;
    lo[0xF0] = 0x90;
    hi[0xF4] = 0x8F;
  }
};
constexpr LeadTable kLeads;

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = kLeads.len[b0];
  if (len <= 1) return len;
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < kLeads.lo[b0] || b1 > kLeads.hi[b0]) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Bytes taken by one U+FFFD at s[i], where no valid sequence starts: the maximal part of
// a sequence that is still well formed (E2 82 then "A" is one replacement, not two), or
// one byte.
inline std::size_t invalid_span(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = kLeads.len[b0];
  if (len <= 1 || i + 1 >= s.size()) return 1;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < kLeads.lo[b0] || b1 > kLeads.hi[b0]) return 1;
  std::size_t k = 2;
  while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

// ASCII needs no case tables: no special casing applies to it in the root locale.
bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t ascii = i;
    while (ascii + 8 <= s.size() && (load8(s.data() + ascii) & kHighs) == 0) ascii += 8;
    if (ascii > i) {
      out.append(s.data() + i, ascii - i);
      i = ascii;
      continue;
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += kReplacement;
      i += invalid_span(s, i);
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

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
