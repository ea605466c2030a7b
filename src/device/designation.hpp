#pragma once
// Designations: text lines from the device that name a timing line ("TN 0001 3", "C2",
// "M1", "4").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin::device {

struct Designation {
  std::string label;          // "3", "C2", "M1": the first line-mapping key tried
  std::uint8_t channel = 0;   // the number read
  std::uint8_t node = 0;      // node index; 3, 4, 5 for C1, C2, C3 and higher
  friend bool operator==(const Designation&, const Designation&) = default;
};

/// Reads a line (valid UTF-8) after trimming Unicode white space and full Unicode
/// upper-casing. Rules, first hit wins: "TN x n" with n 1..8; the first token "C<n>",
/// n >= 1; the first token "M<n>", n 1 or 2; a leading one- or two-digit number 1..8.
std::optional<Designation> parse_designation(std::string_view text);

/// False when `text` (any bytes) cannot give a designation, read without upper-casing:
/// every rule needs a leading digit, a token "C" or "M" + number, or "TN" as the first
/// token and a number as the third, and upper-casing turns no other character into
/// digits, "+", C, M, T, N or white space. Device lines are mostly binary frame bytes;
/// this spares them ICU.
bool may_hold_designation(std::string_view text);

/// parse_designation without the may_hold_designation shortcut: every text upper-cased.
/// Gives the same results, slower; for the tests of the shortcut.
std::optional<Designation> parse_designation_upper_cased(std::string_view text);

}  // namespace valdrin::device
