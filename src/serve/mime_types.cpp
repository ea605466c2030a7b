/*
 * Maps a file name to a MIME type by its last extension, using a constant table sorted by
 * extension and searched with a binary search, and adds a UTF-8 charset only to text rows when the
 * caller asks for one. It also builds a Content-Disposition value. The value is inline or
 * attachment, chosen by the type's prefix or by a short exact list. The name is written either as
 * a quoted filename or as an RFC 8187 extended value.
 */
#include "serve/mime_types.hpp"

#include <algorithm>
#include <array>

namespace valdrin::serve {

namespace {

// One table row; text marks the types that get "; charset=utf-8" from media_type_for when it is
// given TextCharset::utf8.
struct MediaType {
  std::string_view extension;
  std::string_view type;
  bool text;  // takes a charset parameter where the caller writes one
};

// Sorted by extension for the binary search below.
constexpr std::array<MediaType, 43> kTypes{{
    {"aac", "audio/aac", false},
    {"apng", "image/apng", false},
    {"avif", "image/avif", false},
    {"bmp", "image/bmp", false},
    {"cjs", "text/javascript", true},
    {"css", "text/css", true},
    {"csv", "text/csv", true},
    {"eot", "application/vnd.ms-fontobject", false},
    {"flac", "audio/flac", false},
    {"gif", "image/gif", false},
    {"gz", "application/gzip", false},
    {"htm", "text/html", true},
    {"html", "text/html", true},
    {"ico", "image/x-icon", false},
    {"jpeg", "image/jpeg", false},
    {"jpg", "image/jpeg", false},
    {"js", "text/javascript", true},
    {"json", "application/json", false},
    {"map", "application/json", false},
    {"md", "text/markdown", true},
    {"mjs", "text/javascript", true},
    {"mp3", "audio/mpeg", false},
    {"mp4", "video/mp4", false},
    {"oga", "audio/ogg", false},
    {"ogg", "audio/ogg", false},
    {"ogv", "video/ogg", false},
    {"otf", "font/otf", false},
    {"pdf", "application/pdf", false},
    {"png", "image/png", false},
    {"svg", "image/svg+xml", false},
    {"ttf", "font/ttf", false},
    {"txt", "text/plain", true},
    {"wasm", "application/wasm", false},
    {"wav", "audio/wav", false},
    {"weba", "audio/webm", false},
    {"webm", "video/webm", false},
    {"webmanifest", "application/manifest+json", false},
    {"webp", "image/webp", false},
    {"woff", "font/woff", false},
    {"woff2", "font/woff2", false},
    {"xml", "text/xml", true},
    {"zip", "application/zip", false},
    {"zst", "application/zstd", false},
}};

// Checked at compile time: a row added out of order fails the build, where at run time lower_bound
// would silently miss it.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(), [](const auto& a, const auto& b) { return a.extension < b.extension; }));

constexpr std::string_view kDefaultType = "application/octet-stream";

// Prefix families first, then the exact application types; for example "application/json" is
// inline and "application/zip" is an attachment.
bool is_inline(std::string_view ct) {
  for (std::string_view prefix : {"text/", "image/", "audio/", "video/", "font/"})
    if (ct.starts_with(prefix)) return true;
  for (std::string_view t : {"application/json", "application/manifest+json", "application/wasm"})
    if (ct == t) return true;
  return false;
}

// The quote and the backslash are refused because they would need escaping inside a quoted
// filename; an empty name passes and gives filename="".
bool plain_ascii_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// RFC 8187 attr-char: ALPHA / DIGIT / "!#$&+-.^_`|~"; everything else is %XX.
void append_ext_value(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kAttr = "!#$&+-.^_`|~";
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || kAttr.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each byte becomes two uppercase hex digits: 0xC3 gives c >> 4 = 12, which is 'C', and c &
      // 0xF = 3, so the output is "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string media_type_for(std::string_view name, TextCharset charset) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // Cases that fall back to the default: no dot; a dot only in a folder part, as in "v1.2/readme";
  // a trailing dot, as in "file."; an extension longer than 16 bytes. "a.tar.gz" takes "gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot + 1 >= name.size() ||
      name.size() - dot - 1 > 16)
    return std::string(kDefaultType);
  std::string ext(name.substr(dot + 1));
  // ASCII-only lowercasing: 'J' + 32 is 'j', and bytes outside A-Z are kept, so "PNG" matches
  // "png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  const auto it = std::lower_bound(kTypes.begin(), kTypes.end(), std::string_view(ext),
                                   [](const MediaType& entry, std::string_view key) { return entry.extension < key; });
  // lower_bound gives the first row not less than the key, so equality is still needed: "jsx"
  // lands on "map" and falls back to the default.
  if (it == kTypes.end() || it->extension != ext) return std::string(kDefaultType);
  std::string type(it->type);
  // "app.js" gives "text/javascript; charset=utf-8"; "data.json" stays bare because its row is not
  // marked text.
  if (it->text && charset == TextCharset::utf8) type += "; charset=utf-8";
  return type;
}

std::string content_disposition(std::string_view file_name, std::string_view content_type) {
  std::string out = is_inline(content_type) ? "inline; " : "attachment; ";
  if (plain_ascii_name(file_name)) {
    out += "filename=\"";
    out += file_name;
    out += '"';
  } else {
    out += "filename*=UTF-8''";
    append_ext_value(out, file_name);
  }
  return out;
}

}  // namespace valdrin::serve
