#include "main/push_output.hpp"

#include "main/json_write.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace valdrin {

namespace {

/// How many digits a number's text holds between its first and last non-zero digit.
std::size_t significant_digits(std::string_view text) {
  const auto first = text.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  const auto last = text.find_last_of("123456789");
  std::size_t n = 0;
  for (auto i = first; i <= last; ++i) n += text[i] >= '0' && text[i] <= '9';
  return n;
}

// The shortest digits that read back as the same double (std::to_chars), with the
// exponent as short as it can be ("1e-5", not "1e-05"), and ".0" kept on whole values so
// that a floating-point number stays one.
std::string shortest_double(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::string digits(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  // A whole number that to_chars writes without exponent carries every digit of the
  // double's exact value (2^64 as 18446744073709551616, where 17 digits read back the
  // same): then the exponent form holds the shortest digits.
  const std::string sci(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  if (digits.find_first_of(".e") == std::string::npos &&
      significant_digits(digits) > significant_digits(std::string_view(sci).substr(0, sci.find('e'))))
    digits = sci;
  const auto e = digits.find('e');
  if (e == std::string::npos) {
    if (digits.find('.') == std::string::npos) digits += ".0";
    return digits;
  }
  std::string out = digits.substr(0, e + 1);
  std::size_t i = e + 1;
  if (digits[i] == '-') out += digits[i++];
  else if (digits[i] == '+') ++i;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return out + digits.substr(i);
}

// nlohmann::json keeps object keys in a std::map: ascending byte order at every depth.
// Only its floating-point form is not the shortest, so numbers are written here and
// everything else by the library.
void write_sorted(const nlohmann::json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      out += to_json_text(nlohmann::json(key));
      out += ':';
      write_sorted(member, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      write_sorted(v[i], out);
    }
    out += ']';
  } else if (v.is_number_float()) {
    out += shortest_double(v.get<double>());
  } else {
    out += to_json_text(v);
  }
}

}  // namespace

std::string output_text(const nlohmann::json& payload) {
  nlohmann::json msg = nlohmann::json::object();
  msg["type"] = "output";
  msg["payload"] = payload;
  std::string out;
  write_sorted(msg, out);
  return out;
}

void push_output(WsHub& hub, const nlohmann::json& payload) { hub.publish(output_text(payload), HubKeep::passage_log); }

nlohmann::json push_output_command(const ArgReader& args, StateRegistry& states) {
  auto hub = states.get<WsHub>();
  push_output(*hub, args.any("payload"));
  return nullptr;
}

}  // namespace valdrin
