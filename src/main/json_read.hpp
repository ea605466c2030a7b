#pragma once
// Reading values out of hub texts that outside clients wrote: every reader checks what
// it needs and treats anything else as absent.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::json_read {

/// The text parsed as one JSON value, or nullopt when it is not valid JSON.
inline std::optional<nlohmann::json> parse(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

/// The member under key of an object, or nullptr (a non-object has no members).
inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

/// A non-negative integer written without fraction or exponent that fits in 64 bits.
/// The parser gives the unsigned type to exactly the integers written without a minus
/// sign, so "-0", which is a negative number here, is refused with the others.
inline std::optional<std::uint64_t> u64(const nlohmann::json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

inline std::optional<std::string> text(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace valdrin::json_read
