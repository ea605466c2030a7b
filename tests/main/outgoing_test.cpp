/*
 * Tests serialize_outgoing, which writes each Outgoing variant as {"type", "payload"} JSON with
 * payload keys in a fixed order, and output_text, which wraps a parsed payload as an "output"
 * message with keys sorted at every depth and numbers rewritten. Results are compared byte for
 * byte. String escaping covers only the quote, the backslash and control characters, and bytes
 * that are not valid UTF-8 become U+FFFD.
 */
#include "main/outgoing.hpp"
#include "main/push_output.hpp"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

TEST(Outgoing, SerialisesEachVariantByteForByte) {
  struct Case {
    Outgoing msg;
    const char* text;
  };
  // Optional channel and input are left out when nullopt but written when 0, so presence, not
  // value, decides; empty strings are kept.
  const Case cases[] = {
      {RunningTimeMsg{"14:03:07.250", 1765720987250},
       R"({"type":"runningTime","payload":{"time":"14:03:07.250","ticks":1765720987250}})"},
      {PulseMsg{1765720987250, "2", "1", "5", "95", std::nullopt, std::nullopt},
       R"({"type":"pulse","payload":{"timeTicks":1765720987250,"node":"2","resends":"1","batteryLevel":"5","RSSI":"95"}})"},
      {PulseMsg{7, "A", "3", "", "", 4, std::nullopt},
       R"({"type":"pulse","payload":{"timeTicks":7,"node":"A","resends":"3","batteryLevel":"","RSSI":"","channel":4}})"},
      {PulseMsg{7, "A", "3", "9", "80", 0, 255},
       R"({"type":"pulse","payload":{"timeTicks":7,"node":"A","resends":"3","batteryLevel":"9","RSSI":"80","channel":0,"input":255}})"},
      {SerialMsg{3, "A\xE2\x86\xA5", "41 42 43"},
       "{\"type\":\"serial\",\"payload\":{\"len\":3,\"ascii\":\"A\xE2\x86\xA5\",\"hex\":\"41 42 43\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_outgoing(c.msg), c.text);
}

TEST(Outgoing, EscapesOnlyQuoteBackslashAndControls) {
  const std::string node = std::string("q\"b\\\b\t\n\f\r") + '\x01' + '\x1f' + "\x7f/\xC3\xA9";
  const auto text = serialize_outgoing(PulseMsg{1, node, "1", "", "", std::nullopt, std::nullopt});
  EXPECT_NE(text.find(R"("node":"q\"b\\\b\t\n\f\r\u0001\u001f)" "\x7f/\xC3\xA9\""), std::string::npos) << text;
}

TEST(Outgoing, InvalidUtf8BecomesReplacementCharacter) {
  // The stray 0xFF and the truncated 0xC3 each become one U+FFFD, and the A between them is kept.
  const auto text = serialize_outgoing(SerialMsg{2, "\xFF" "A\xC3", "ff 41"});
  EXPECT_NE(text.find("\"ascii\":\"\xEF\xBF\xBD" "A\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(PushOutput, SortsKeysAtEveryDepthAndRewritesNumbers) {
  struct Case {
    const char* payload;
    const char* text;
  };
  const Case cases[] = {
      {"5", R"({"payload":5,"type":"output"})"},
      {"null", R"({"payload":null,"type":"output"})"},
      {R"({"rider":"A","horse":"B"})", R"({"payload":{"horse":"B","rider":"A"},"type":"output"})"},
      {R"({"time":12.50,"b":{"z":1,"a":[{"y":2,"x":1e0}]}})",
       R"({"payload":{"b":{"a":[{"x":1.0,"y":2}],"z":1},"time":12.5},"type":"output"})"},
      {R"({"rider":"Zoë \u00e9"})", "{\"payload\":{\"rider\":\"Zo\xC3\xAB \xC3\xA9\"},\"type\":\"output\"}"},
      // Shortest round-trip digits; the exponent without a plus sign or padding zeros.
      {"[1.5e-7,1e-5,1E+100,-2.5e-300,0.0001,1e16,1e5,1000.0,0.1,-0.0,5e-324,1.7976931348623157e308]",
       R"({"payload":[1.5e-7,1e-5,1e100,-2.5e-300,1e-4,1e16,1e5,1000.0,0.1,-0.0,5e-324,1.7976931348623157e308],"type":"output"})"},
      {"[18446744073709551615,-9223372036854775808,0.30000000000000004]",
       R"({"payload":[18446744073709551615,-9223372036854775808,0.30000000000000004],"type":"output"})"},
      // Whole numbers past the integers: the shortest digits, not every digit of the double.
      {"[18446744073709551616,-18446744073709551616,9223372036854775808.0,123456789012345678901,1e19,1e20]",
       R"({"payload":[1.8446744073709552e19,-1.8446744073709552e19,9.223372036854776e18,1.2345678901234568e20,1e19,1e20],"type":"output"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_text(nlohmann::json::parse(c.payload)), c.text) << c.payload;
}

}  // namespace
}  // namespace valdrin
