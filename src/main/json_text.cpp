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
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

namespace {

// How each ASCII byte is written inside a JSON string, padded to 8 bytes so that a
// piece goes out with one fixed-size copy. Width 0 marks a byte of 0x80 or more.
struct EscapeTable {
  char text[128][8];
  std::uint8_t width[256];
  constexpr EscapeTable() : text{}, width{} {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x80; ++c) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        text[c][0] = static_cast<char>(c);
        width[c] = 1;
      } else {
        const char* e = nullptr;
        switch (c) {
          case '"': e = "\\\""; break;
          case '\\': e = "\\\\"; break;
          case 0x08: e = "\\b"; break;
          case 0x09: e = "\\t"; break;
          case 0x0A: e = "\\n"; break;
          case 0x0C: e = "\\f"; break;
          case 0x0D: e = "\\r"; break;
        }
        if (e) {
          text[c][0] = e[0];
          text[c][1] = e[1];
          width[c] = 2;
        } else {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          for (int k = 0; k < 6; ++k) text[c][k] = u[k];
          width[c] = 6;
        }
      }
    }
  }
};
constexpr EscapeTable kEscapes;

// Length of s once escaped, quotes excluded.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size() && plain_word(load8(s.data() + i))) {
      n += 8;
      i += 8;
      continue;
    }
    const std::uint8_t w = kEscapes.width[static_cast<unsigned char>(s[i])];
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

// Writes s escaped at p; may write up to 7 bytes of padding beyond the returned end.
char* write_escaped(char* p, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size() && plain_word(load8(s.data() + i))) {
      std::memcpy(p, s.data() + i, 8);
      p += 8;
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      std::memcpy(p, kEscapes.text[c], 8);
      p += kEscapes.width[c];
      ++i;
      continue;
    }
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
  }
  return p;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  // Sized first, then written in place: one growth of `out` per string.
  const std::size_t at = out.size();
  const std::size_t n = escaped_size(s);
  if (n == s.size()) {  // nothing to escape or replace
    out.reserve(at + n + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  out.resize(at + n + 2 + 8);  // room for write_escaped's padding
  char* p = out.data() + at;
  *p++ = '"';
  p = write_escaped(p, s);
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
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
