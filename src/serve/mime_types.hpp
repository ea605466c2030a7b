#pragma once
// The program's one MIME table: the type of a served or embedded file, chosen from its
// name, and the Content-Disposition of a served file.
#include <string>
#include <string_view>

namespace valdrin::serve {

/// How a caller writes a text type: the HTTP server adds "; charset=utf-8", the web
/// view's asset scheme takes the bare type.
enum class TextCharset { bare, utf8 };

/// The type for a file name or path, by its extension (case-insensitive). Unknown or
/// missing extension: application/octet-stream.
std::string media_type_for(std::string_view name, TextCharset charset);

/// The Content-Type of a served file: text types carry "; charset=utf-8".
inline std::string content_type_for(std::string_view file_name) {
  return media_type_for(file_name, TextCharset::utf8);
}

/// "inline" for what a browser shows itself (text, images, audio, video, scripts,
/// JSON, fonts, wasm), "attachment" for the rest, then the file name:
/// filename="..." when it is plain ASCII, else filename*=UTF-8''<percent-encoded>.
std::string content_disposition(std::string_view file_name, std::string_view content_type);

}  // namespace valdrin::serve

namespace valdrin {

/// The MIME type the web view gets for an embedded file: the bare type.
inline std::string mime_type_for(std::string_view path) {
  return serve::media_type_for(path, serve::TextCharset::bare);
}

}  // namespace valdrin
