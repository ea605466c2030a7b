/*
 * Reads a table of source-to-mapped text pairs from command arguments, stores it in the shared
 * state and lists it back. Each row is either a two-element array or an object with `source` and
 * `mapped`. Any malformed row raises DecodeError with a message naming what was expected. The set
 * command replaces the whole mapping.
 */
#include "main/line_mapping.hpp"

#include "main/command_args.hpp"
#include "main/state_registry.hpp"
#include "main/unicode_text.hpp"

namespace valdrin {

namespace {

std::string read_text(const nlohmann::ordered_json& v) {
  if (!v.is_string()) throw DecodeError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Elements are read in order, as a sequence reader would: a bad first element is
// reported before a missing second one.
MappingEntry read_row_array(const nlohmann::ordered_json& row) {
  constexpr std::string_view kTwo = "struct MappingEntry with 2 elements";
  // An empty row reports length 0 at once; a one-element row reports length 1 only after its first
  // element has passed as a string.
  if (row.empty()) throw DecodeError(invalid_length(0, kTwo));
  MappingEntry e;
  e.source = read_text(row[0]);
  if (row.size() < 2) throw DecodeError(invalid_length(row.size(), kTwo));
  e.mapped = read_text(row[1]);
  // For example, ["a","b","c"] gives "invalid length 3, expected fewer elements in array".
  if (row.size() > 2) throw DecodeError(invalid_length(row.size(), "fewer elements in array"));
  return e;
}

MappingEntry read_row_object(const nlohmann::ordered_json& row) {
  std::optional<std::string> source, mapped;
  // Keys other than source and mapped are ignored.
  for (const auto& [key, value] : row.items()) {
    if (key == "source") source = read_text(value);
    else if (key == "mapped") mapped = read_text(value);
  }
  if (!source) throw DecodeError("missing field `source`");
  if (!mapped) throw DecodeError("missing field `mapped`");
  return MappingEntry{std::move(*source), std::move(*mapped)};
}

}  // namespace

std::vector<MappingEntry> read_mapping_entries(const nlohmann::ordered_json& value) {
  if (!value.is_array()) throw DecodeError(invalid_type(value, "a sequence"));
  std::vector<MappingEntry> out;
  out.reserve(value.size());
  for (const auto& row : value) {
    if (row.is_array()) out.push_back(read_row_array(row));
    else if (row.is_object()) out.push_back(read_row_object(row));
    else throw DecodeError(invalid_type(row, "struct MappingEntry"));
  }
  return out;
}

void replace_mapping(Shared& shared, const std::vector<MappingEntry>& entries) {
  // Keys are trimmed and upper-cased and values trimmed. A row left empty is skipped, and a later
  // row with the same key replaces an earlier one, so " ab " and "AB" become one entry.
  shared.mapping.clear();
  for (const auto& e : entries) {
    std::string key = unicode::to_upper(unicode::trim(e.source));
    std::string value(unicode::trim(e.mapped));
    if (key.empty() || value.empty()) continue;
    shared.mapping.insert_or_assign(std::move(key), std::move(value));
  }
}

std::optional<std::string> lookup_mapping(const Shared& shared, std::string_view candidate) {
  // Stored keys are upper case, so the candidate is upper-cased to match; it is not trimmed.
  auto it = shared.mapping.find(unicode::to_upper(candidate));
  if (it == shared.mapping.end()) return std::nullopt;
  return it->second;
}

nlohmann::json set_mapping_command(const ArgReader& args, StateRegistry& states) {
  auto shared = states.get<SharedState>();
  // Decoding runs before the lock, so a DecodeError leaves the old mapping in place.
  const auto entries = args.custom("entries", read_mapping_entries);
  std::lock_guard lock(shared->mutex);
  replace_mapping(shared->data, entries);
  // Success answers with JSON null.
  return nullptr;
}

nlohmann::json get_mapping_command(const ArgReader&, StateRegistry& states) {
  auto shared = states.get<SharedState>();
  auto out = nlohmann::json::array();
  std::lock_guard lock(shared->mutex);
  // Lists keys and values as stored after normalising, not as they were sent.
  for (const auto& [key, value] : shared->data.mapping) out.push_back({{"source", key}, {"mapped", value}});
  return out;
}

}  // namespace valdrin
