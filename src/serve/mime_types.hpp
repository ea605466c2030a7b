#pragma once
// Content-Type and Content-Disposition of a served file, chosen from its name.
#include <string>
#include <string_view>

namespace valdrin::serve {

/// The Content-Type for a file name, by its extension (case-insensitive); text types
/// carry "; charset=utf-8". Unknown or missing extension: application/octet-stream.
std::string_view content_type_for(std::string_view file_name);

/// "inline" for what a browser shows itself (text, images, audio, video, scripts,
/// JSON, fonts, wasm), "attachment" for the rest, then the file name:
/// filename="..." when it is plain ASCII, else filename*=UTF-8''<percent-encoded>.
std::string content_disposition(std::string_view file_name, std::string_view content_type);

}  // namespace valdrin::serve
