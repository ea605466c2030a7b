#pragma once
#include <string_view>

namespace valdrin {

/// The MIME type the web view gets for an embedded file, from its extension
/// (case-insensitive); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace valdrin
