/*
 * Finds an XDG base folder: an absolute value of the variable wins, and otherwise HOME with the
 * fallback appended.
 */
#include "main/xdg_base.hpp"

#include <cstdlib>

namespace valdrin {

std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback, std::string* error) {
  // Empty or relative values fail the '/' test and fall through to HOME.
  if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / fallback;
  if (error) *error = std::string("neither ") + variable + " nor HOME is set";
  return std::nullopt;
}

}  // namespace valdrin
