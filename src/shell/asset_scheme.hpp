#pragma once
// The custom URI scheme that hands the window's web view the files of the asset
// table, decoded per request.
#include "config/asset_table.hpp"

#include <webkit2/webkit2.h>

namespace valdrin::shell {

/// Registers "valdrin://" on the context as a secure, CORS-enabled scheme served from
/// `table`, which must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table);

}  // namespace valdrin::shell
