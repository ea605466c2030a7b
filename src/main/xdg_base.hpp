#pragma once
// The user's XDG base folders (data, cache, state).
#include <filesystem>
#include <optional>
#include <string>

namespace valdrin {

/// $<variable> when it holds an absolute path (a relative one is ignored, as the XDG
/// rules ask), else $HOME/<fallback>; nullopt with a reason when neither is set.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback, std::string* error = nullptr);

}  // namespace valdrin
