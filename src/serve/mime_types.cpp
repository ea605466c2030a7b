#include "serve/mime_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace valdrin::serve {

namespace {

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> kTypes{{
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"cjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

static_assert(std::is_sorted(kTypes.begin(), kTypes.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));

constexpr std::string_view kDefaultType = "application/octet-stream";

bool is_inline(std::string_view ct) {
  for (std::string_view prefix : {"text/", "image/", "audio/", "video/", "font/"})
    if (ct.starts_with(prefix)) return true;
  for (std::string_view t : {"application/json", "application/manifest+json", "application/wasm"})
    if (ct == t) return true;
  return false;
}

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
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= file_name.size() || file_name.size() - dot - 1 > 16)
    return kDefaultType;
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  const auto it = std::lower_bound(kTypes.begin(), kTypes.end(), std::string_view(ext),
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
  return it != kTypes.end() && it->first == ext ? it->second : kDefaultType;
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
