#include "device/designation.hpp"

#include "main/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace valdrin::device {

namespace {

bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);  // the ASCII White_Space set
  return u_isUWhiteSpace(c);
}

// Pieces between runs of Unicode white space.
std::vector<std::string_view> split_tokens(std::string_view s) {
  std::vector<std::string_view> tokens;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const bool space = c >= 0 && is_white_space(c);
    if (space && start >= 0) {
      tokens.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) tokens.push_back(s.substr(static_cast<std::size_t>(start)));
  return tokens;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 8-bit decimal: optional "+", then ASCII digits only, value 0 to 255.
std::optional<std::uint8_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

Designation numbered(std::string prefix, std::uint8_t channel, std::uint8_t node) {
  return {std::move(prefix) + std::to_string(channel), channel, node};
}

// The rest of the first token that starts with `letter` and has at least two bytes.
std::optional<std::string_view> first_prefixed(const std::vector<std::string_view>& tokens, char letter) {
  for (std::string_view t : tokens) {
    if (t.size() >= 2 && t.front() == letter) return t.substr(1);
  }
  return std::nullopt;
}

// The token walk of may_hold_designation. Once upper-cased, a token can complete a
// designation only as [cCmM]\+?[0-9]+ (rules C and M) or \+?[0-9]+ (the third token of
// rule TN).
enum TokenState : std::uint8_t { kStart, kLetter, kLetterPlus, kLetterDigits, kPlus, kDigits, kOther, kStates };
enum ByteClass : std::uint8_t { kOtherByte, kDigitByte, kPlusByte, kLetterByte, kSpaceByte, kLeadByte, kClasses };

struct TokenWalk {
  ByteClass byte_class[256];
  TokenState next[kStates][kClasses];
  constexpr TokenWalk() : byte_class{}, next{} {
    for (int b = '0'; b <= '9'; ++b) byte_class[b] = kDigitByte;
    byte_class['+'] = kPlusByte;
    for (char b : {'c', 'C', 'm', 'M'}) byte_class[static_cast<unsigned char>(b)] = kLetterByte;
    for (int b = 0x09; b <= 0x0D; ++b) byte_class[b] = kSpaceByte;
    byte_class[' '] = kSpaceByte;
    // Only these lead bytes begin white space beyond ASCII (U+0085, U+00A0, U+1680,
    // U+2000 to U+3000). A bad sequence never swallows an ASCII byte or a lead byte, so
    // reading byte by byte finds the same white space as decoding.
    for (int b : {0xC2, 0xE1, 0xE2, 0xE3}) byte_class[b] = kLeadByte;
    for (auto& row : next) {
      for (auto& to : row) to = kOther;
    }
    next[kStart][kLetterByte] = kLetter;
    next[kStart][kPlusByte] = kPlus;
    next[kStart][kDigitByte] = kDigits;
    next[kLetter][kPlusByte] = kLetterPlus;
    next[kLetter][kDigitByte] = kLetterDigits;
    next[kLetterPlus][kDigitByte] = kLetterDigits;
    next[kLetterDigits][kDigitByte] = kLetterDigits;
    next[kPlus][kDigitByte] = kDigits;
    next[kDigits][kDigitByte] = kDigits;
  }
};
constexpr TokenWalk kWalk;

// Length of the white-space character at p[i], or 0.
std::int32_t space_length(const std::uint8_t* p, std::int32_t i, std::int32_t n) {
  const ByteClass c = kWalk.byte_class[p[i]];
  if (c == kSpaceByte) return 1;
  if (c != kLeadByte) return 0;
  const std::int32_t at = i;
  UChar32 cp;
  U8_NEXT(p, i, n, cp);
  return cp >= 0 && is_white_space(cp) ? i - at : 0;
}

}  // namespace

bool may_hold_designation(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::int32_t w; i < n && (w = space_length(p, i, n)) > 0;) i += w;
  if (i < n && is_digit(static_cast<char>(p[i]))) return true;  // the number rule may apply
  bool first_tn = false;
  for (int index = 0; i < n; ++index) {
    const std::int32_t start = i;
    TokenState token = kStart;
    while (i < n) {
      const ByteClass c = kWalk.byte_class[p[i]];
      if (c == kSpaceByte || (c == kLeadByte && space_length(p, i, n) > 0)) break;
      token = kWalk.next[token][c];
      ++i;
      if (token == kOther) {
        // Nothing more in this token matters: run on to the next byte that may be space.
        while (i < n && kWalk.byte_class[p[i]] < kSpaceByte) ++i;
      }
    }
    if (token == kLetterDigits) return true;
    if (token == kDigits && index == 2 && first_tn) return true;
    if (index == 0) first_tn = i - start == 2 && (p[start] | 0x20) == 't' && (p[start + 1] | 0x20) == 'n';
    for (std::int32_t w; i < n && (w = space_length(p, i, n)) > 0;) i += w;
  }
  return false;
}

std::optional<Designation> parse_designation(std::string_view text) {
  if (!may_hold_designation(text)) return std::nullopt;
  return parse_designation_upper_cased(text);
}

std::optional<Designation> parse_designation_upper_cased(std::string_view text) {
  const std::string u = unicode::to_upper(unicode::trim(text));
  const auto tokens = split_tokens(u);

  if (tokens.size() >= 3 && tokens[0] == "TN") {
    if (auto n = parse_number(tokens[2]); n && *n >= 1 && *n <= 8) return numbered("", *n, *n);
  }
  if (auto rest = first_prefixed(tokens, 'C')) {
    if (auto n = parse_number(*rest); n && *n != 0) {
      return numbered("C", *n, static_cast<std::uint8_t>(*n == 1 ? 3 : *n == 2 ? 4 : 5));
    }
  }
  if (auto rest = first_prefixed(tokens, 'M')) {
    if (auto n = parse_number(*rest); n && (*n == 1 || *n == 2)) return numbered("M", *n, *n);
  }
  std::string_view s = u;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (s.empty() || !is_digit(s[0])) return std::nullopt;
  unsigned v = static_cast<unsigned>(s[0] - '0');
  if (s.size() >= 2 && is_digit(s[1])) v = v * 10 + static_cast<unsigned>(s[1] - '0');
  if (v >= 1 && v <= 8) return numbered("", static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v));
  return std::nullopt;
}

}  // namespace valdrin::device
