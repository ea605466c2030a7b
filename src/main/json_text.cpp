#include "main/json_text.hpp"

#include <charconv>
#include <cstring>

namespace valdrin::json_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Eight bytes at a time for the long plain runs of hex dumps and device texts.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
constexpr std::uint64_t any_byte_below(std::uint64_t x, std::uint8_t n) { return (x - kOnes * n) & ~x & kHighs; }
constexpr std::uint64_t any_byte_equal(std::uint64_t x, std::uint8_t b) { return any_byte_below(x ^ (kOnes * b), 1); }
// ASCII, no control character, no quote, no backslash: written as it is.
constexpr bool plain_word(std::uint64_t x) {
  return ((x & kHighs) | any_byte_below(x, 0x20) | any_byte_equal(x, '"') | any_byte_equal(x, '\\')) == 0;
}
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace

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
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

namespace {

// Written size of each ASCII byte inside a JSON string; 0 marks a byte of 0x80 or more.
struct EscapeWidths {
  std::uint8_t w[256];
  constexpr EscapeWidths() : w{} {
    for (int c = 0; c < 0x80; ++c) w[c] = c < 0x20 ? 6 : 1;
    for (int c : {0x22, 0x5C, 0x08, 0x09, 0x0A, 0x0C, 0x0D}) w[c] = 2;
  }
};
constexpr EscapeWidths kWidths;

// Length of s once escaped, quotes excluded.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size() && plain_word(load8(s.data() + i))) {
      n += 8;
      i += 8;
      continue;
    }
    const std::uint8_t w = kWidths.w[static_cast<unsigned char>(s[i])];
    if (w != 0) {
      n += w;
      ++i;
    } else {
      const std::size_t len = utf8_sequence(s, i);
      n += len == 0 ? kReplacement.size() : len;
      i += len == 0 ? 1 : len;
    }
  }
  return n;
}

char* write_escaped(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t run = i;
    while (run + 8 <= s.size() && plain_word(load8(s.data() + run))) run += 8;
    while (run < s.size() && plain_byte(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      std::memcpy(p, s.data() + i, run - i);
      p += run - i;
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        std::memcpy(p, kReplacement.data(), kReplacement.size());
        p += kReplacement.size();
        ++i;
      } else {
        std::memcpy(p, s.data() + i, len);
        p += len;
        i += len;
      }
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case 0x08: *p++ = 'b'; break;
      case 0x09: *p++ = 't'; break;
      case 0x0A: *p++ = 'n'; break;
      case 0x0C: *p++ = 'f'; break;
      case 0x0D: *p++ = 'r'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
    ++i;
  }
  return p;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  // Sized first, then written in place: one growth of `out` per string.
  const std::size_t at = out.size();
  const std::size_t n = escaped_size(s);
  out.resize(at + n + 2);
  char* p = out.data() + at;
  *p++ = '"';
  if (n == s.size()) {
    std::memcpy(p, s.data(), n);  // nothing to escape or replace
    p += n;
  } else {
    p = write_escaped(p, s);
  }
  *p = '"';
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

ObjectWriter& ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_string(out_, k);
  out_.push_back(':');
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, std::string_view v) {
  key(k);
  append_string(out_, v);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, std::uint64_t v) {
  key(k);
  append_uint(out_, v);
  return *this;
}

ObjectWriter& ObjectWriter::null_field(std::string_view k) {
  key(k);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::raw_field(std::string_view k, std::string_view json) {
  key(k);
  out_ += json;
  return *this;
}

}  // namespace valdrin::json_text
