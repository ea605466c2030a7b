#include "device/port_label.hpp"

#include "main/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>

namespace valdrin::device {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// The next piece of text between runs of Unicode white space, from pos on; empty at
/// the end. pos moves past the piece.
std::string_view next_piece(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(pos);
  auto is_space_at = [&](std::int32_t at, std::int32_t& next) {
    UChar32 c;
    next = at;
    U8_NEXT(s, next, len, c);
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::int32_t next;
  while (i < len && is_space_at(i, next)) i = next;
  const std::int32_t start = i;
  while (i < len && !is_space_at(i, next)) i = next;
  pos = static_cast<std::size_t>(i);
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
}

}  // namespace

std::string port_label(std::string_view name, bool busy, bool usb, const std::optional<std::string>& product) {
  std::string label(name);
  if (busy) label += " [BUSY]";
  if (usb) {
    label += " \u00B7 ";
    label += product ? *product : std::string("USB");
  }
  return label;
}

std::string normalize_port_name(std::string_view text) {
  const std::string_view t = unicode::trim(text);

  std::size_t pos = 0;
  // A label starts with the port's device path, whatever the path ("/dev/pts/3",
  // "/dev/serial/by-id/..."): nothing after it can name another port.
  if (std::string_view first = next_piece(t, pos); first.starts_with('/')) return std::string(first);
  pos = 0;
  for (std::string_view piece = next_piece(t, pos); !piece.empty(); piece = next_piece(t, pos)) {
    if (piece.starts_with("/dev/tty") || piece.starts_with("tty") || piece.starts_with("cu.")) return std::string(piece);
  }

  for (std::size_t i = 0; i + 3 <= t.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(t[i])) == 'c' &&
        std::tolower(static_cast<unsigned char>(t[i + 1])) == 'o' &&
        std::tolower(static_cast<unsigned char>(t[i + 2])) == 'm') {
      std::size_t end = i + 3;
      while (end < t.size() && ascii_digit(t[end])) ++end;
      if (end > i + 3) return "COM" + std::string(t.substr(i + 3, end - i - 3));
      break;  // only the first occurrence counts
    }
  }
  return std::string(t);
}

}  // namespace valdrin::device
