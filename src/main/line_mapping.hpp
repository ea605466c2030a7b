#pragma once
// The line mapping: device source names (trimmed, upper-cased by the full Unicode
// rules) to the node names the competition software expects (trimmed).
#include "main/shared.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

class ArgReader;
class StateRegistry;

struct MappingEntry {
  std::string source;
  std::string mapped;
};

/// Reads a list of rows, each {"source":..,"mapped":..} or ["source","mapped"]; throws
/// DecodeError with the reading error of the first row that cannot be read, and within a
/// row with the first bad member in the order written.
std::vector<MappingEntry> read_mapping_entries(const nlohmann::ordered_json& value);

/// Caller holds the Shared lock. Replaces the whole table; rows whose trimmed source or
/// mapped text is empty are skipped, and a later equal key wins.
void replace_mapping(Shared& shared, const std::vector<MappingEntry>& entries);

/// Caller holds the Shared lock. The candidate is upper-cased but not trimmed.
std::optional<std::string> lookup_mapping(const Shared& shared, std::string_view candidate);

nlohmann::json set_mapping_command(const ArgReader& args, StateRegistry& states);
nlohmann::json get_mapping_command(const ArgReader& args, StateRegistry& states);

}  // namespace valdrin
