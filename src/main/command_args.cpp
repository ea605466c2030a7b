/*
 * Builds the argument-error texts and reads typed values out of a call's argument object. Each
 * reader looks the key up, checks the JSON type and range, and on any mismatch throws ArgError
 * through fail(), whose message frames the reason with the key and the command name.
 */
#include "main/command_args.hpp"

#include "main/json_write.hpp"

namespace valdrin {

namespace {

// Names the found value for an error text; a string is shown as JSON text, so quotes and escapes
// appear as they do in the request, e.g. string "9600".
std::string describe(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::string:
      return "string " + to_json_text(v);
    case nlohmann::ordered_json::value_t::array: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_type(const nlohmann::ordered_json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::ordered_json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

void ArgReader::fail(std::string_view key, std::string_view reason) const {
  std::string msg = "invalid args `";
  msg += key;
  msg += "` for command `";
  msg += command_;
  msg += "`: ";
  msg += reason;
  throw ArgError(msg);
}

// A missing key and a non-object args both end in fail(); fail never returns, so no value is
// needed after it.
const nlohmann::ordered_json& ArgReader::required(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return *it;
  }
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string ArgReader::text(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool ArgReader::boolean(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// An absent key and a null value both read as nullopt; only a present non-boolean is an error.
std::optional<bool> ArgReader::optional_bool(std::string_view key) const {
  if (!args_.is_object()) return std::nullopt;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) fail(key, invalid_type(*it, "a boolean"));
  return it->get<bool>();
}

std::uint32_t ArgReader::u32(std::string_view key) const {
  const auto& v = required(key);
  // A non-negative integer may be stored signed (JSON built in C++), so test the value.
  if (v.is_number_integer()) {
    // A value stored unsigned is checked only against the top; one stored signed is checked at
    // both ends. So -1 and 4294967296 fail, while 4294967295 passes.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 0xFFFF'FFFFull
                               : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xFFFF'FFFFll))
      fail(key, invalid_value(v, "u32"));
    // The value has already been range-checked, so reading it as uint64 gives the same number
    // whether it is stored signed or unsigned.
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  // Floats, strings and the rest are a type error, even 9600.0.
  fail(key, invalid_type(v, "u32"));
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
  const auto& v = required(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_number_integer()) {
      // The same range test for each element, with 0..255: [1, 256] fails at 256 as an invalid
      // value, and [1, "a"] fails as an invalid type.
      if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255
                                 : (e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255))
        fail(key, invalid_value(e, "u8"));
      out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    } else {
      fail(key, invalid_type(e, "u8"));
    }
  }
  return out;
}

// Converts the ordered value into a plain json, so the result's keys follow json's own order, not
// the page's.
nlohmann::json ArgReader::any(std::string_view key) const { return required(key); }

}  // namespace valdrin
