#pragma once
// Decoding of a command's JSON arguments, with the one argument-error text:
// "invalid args `key` for command `name`: reason".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

/// A refused argument; what() is the full text answered to the caller.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Thrown by a value decoder with the reason only; ArgReader adds the frame.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "invalid type: string \"9600\", expected u32" and the like.
std::string invalid_type(const nlohmann::ordered_json& found, std::string_view expected);
std::string invalid_value(const nlohmann::ordered_json& found, std::string_view expected);

class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::ordered_json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  nlohmann::json any(std::string_view key) const;

  /// Decodes the value under key with decode(const ordered_json&), which throws DecodeError.
  template <typename Decode>
  auto custom(std::string_view key, Decode&& decode) const
      -> decltype(decode(std::declval<const nlohmann::ordered_json&>())) {
    const auto& v = required(key);
    try {
      return decode(v);
    } catch (const DecodeError& e) {
      fail(key, e.what());
    }
  }

  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;
  std::string_view command() const { return command_; }

 private:
  const nlohmann::ordered_json& required(std::string_view key) const;
  std::string command_;
  const nlohmann::ordered_json& args_;
};

}  // namespace valdrin
