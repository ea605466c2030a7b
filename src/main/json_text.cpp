#include "main/json_text.hpp"

#include <algorithm>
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

namespace {

// How each byte is written inside a JSON string, padded to 8 bytes so that a piece goes
// out with one fixed-size copy. A byte that can never begin a UTF-8 sequence is U+FFFD;
// width 0 marks the lead bytes C2 to F4, which need a look at what follows.
struct EscapeTable {
  static constexpr unsigned kBadLead = 256;  // a lead byte not followed by a continuation byte
  char text[257][8];
  std::uint8_t width[257];
  constexpr EscapeTable() : text{}, width{} {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0x80; c <= 0x100; ++c) {
      if (c >= 0xC2 && c <= 0xF4) continue;
      for (int k = 0; k < 3; ++k) text[c][k] = kReplacement[static_cast<std::size_t>(k)];
      width[c] = 3;
    }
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

constexpr unsigned kCheckSequence = 0x200;

// The table entry for the byte at s[i], or kCheckSequence for a lead byte followed by a
// continuation byte, whose sequence must be checked. Binary data is full of lead bytes
// followed by anything else: they take the table too, without a branch of their own.
inline unsigned table_entry(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
  const bool lead = kEscapes.width[c] == 0;
  const bool continued = (next & 0xC0) == 0x80;
  return lead ? (continued ? kCheckSequence : EscapeTable::kBadLead) : c;
}

// Length of s once escaped, quotes excluded.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size() && plain_word(load8(s.data() + i))) {
      n += 8;
      i += 8;
      continue;
    }
    // A word that needs care goes byte by byte (a sequence may run past its end).
    for (const std::size_t stop = std::min(s.size(), i + 8); i < stop;) {
      const unsigned e = table_entry(s, i);
      if (e != kCheckSequence) {
        n += kEscapes.width[e];
        ++i;
        continue;
      }
      const std::size_t len = utf8_sequence(s, i);
      n += len == 0 ? kReplacement.size() : len;
      i += len == 0 ? invalid_span(s, i) : len;
    }
  }
  return n;
}

// Input bytes escaped per pass through the stack buffer of append_string; a byte
// becomes at most 6 (\u00xx), and the last word may run 10 bytes past the limit.
constexpr std::size_t kEscapeBlock = 256;
constexpr std::size_t kEscapeBuffer = kEscapeBlock * 6 + 80;

// Escapes s from i, word by word, while i < limit and no plain 8-byte word starts at i.
// Writes at p, possibly 7 bytes of padding beyond the returned end; moves i on.
char* write_escaped(char* p, std::string_view s, std::size_t& i, std::size_t limit) {
  while (i < limit) {
    if (i + 8 <= s.size() && plain_word(load8(s.data() + i))) break;
    for (const std::size_t stop = std::min(s.size(), i + 8); i < stop;) {
      const unsigned e = table_entry(s, i);
      if (e != kCheckSequence) {
        std::memcpy(p, kEscapes.text[e], 8);
        p += kEscapes.width[e];
        ++i;
        continue;
      }
      const std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        std::memcpy(p, kReplacement.data(), kReplacement.size());
        p += kReplacement.size();
        i += invalid_span(s, i);
      } else {
        std::memcpy(p, s.data() + i, len);
        p += len;
        i += len;
      }
    }
  }
  return p;
}

}  // namespace

std::size_t string_size(std::string_view s) { return escaped_size(s) + 2; }

void append_string(std::string& out, std::string_view s) {
  // Keys, node names and record texts need no escaping: one copy.
  std::size_t plain = 0;
  while (plain + 8 <= s.size() && plain_word(load8(s.data() + plain))) plain += 8;
  while (plain < s.size() && kEscapes.width[static_cast<unsigned char>(s[plain])] == 1) ++plain;
  out.push_back('"');
  out.append(s.data(), plain);
  // The rest: plain runs straight from s, other bytes escaped through a stack buffer,
  // so that `out` is never zero-filled nor padded (callers may reserve string_size).
  char buf[kEscapeBuffer];
  for (std::size_t i = plain; i < s.size();) {
    std::size_t run = i;
    while (run + 8 <= s.size() && plain_word(load8(s.data() + run))) run += 8;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const char* end = write_escaped(buf, s, i, std::min(s.size(), i + kEscapeBlock));
    out.append(buf, static_cast<std::size_t>(end - buf));
  }
  out.push_back('"');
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
