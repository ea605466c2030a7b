// The serial reader's chunk handler on any byte stream, cut into chunks at places the
// input chooses. Checks, besides memory safety: every hub text is valid JSON, every
// request is a valid frame, and the line and frame echoes do not depend on the cuts.
// The program's state (line mapping, battery filter) stays out: a small table stands in.
#include "device/reader_protocol.hpp"
#include "main/unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace valdrin;

namespace {

struct Echoes {
  std::vector<std::string> lines;
  std::vector<std::string> frames;
};

// Counts pulses, maps three keys (one of them non-ASCII) and holds the last level.
class TableShared final : public device::ReaderShared {
 public:
  PulseClaim claim_pulse(std::uint8_t node, std::span<const std::string> keys) override {
    PulseClaim claim;
    if (node >= 1 && node <= 5) claim.resends = ++counts_[node];
    for (const auto& key : keys) {
      if (auto it = mapping_.find(unicode::to_upper(key)); it != mapping_.end()) {
        claim.mapped = it->second;
        break;
      }
    }
    return claim;
  }
  std::optional<std::uint8_t> update_battery(const std::string& node, std::uint8_t level, std::uint64_t) override {
    return levels_[node] = level;
  }
  std::optional<std::uint8_t> query_battery(const std::string& node) override {
    auto it = levels_.find(node);
    return it == levels_.end() ? std::nullopt : std::optional<std::uint8_t>(it->second);
  }

 private:
  std::map<std::string, std::string> mapping_{{"C1", "start"}, {"3", "finish"}, {"COM2", "\xC3\x9F"}};
  std::uint32_t counts_[6] = {};
  std::map<std::string, std::uint8_t> levels_;
};

// Runs `stream` in chunks whose sizes repeat `sizes`; collects the two kinds of echo.
Echoes run(fdsbin::ByteView stream, fdsbin::ByteView sizes) {
  TableShared access;
  device::ReaderProtocol protocol;
  Echoes echoes;
  device::ReaderNow now{1767270000000, 0};
  std::size_t at = 0, k = 0;
  while (at < stream.size()) {
    const std::size_t n = std::min<std::size_t>(sizes.empty() ? stream.size() : 1 + sizes[k++ % sizes.size()],
                                                stream.size() - at);
    protocol.feed(stream.subspan(at, n));
    at += n;
    while (auto e = protocol.next(access, now)) {
      if (auto* w = std::get_if<device::WriteRequest>(&*e)) {
        if (w->node < 1 || w->node > 6 || !device::validate_frame(w->bytes)) std::abort();
        if (w->node % 2) protocol.request_write_failed(w->node);
        continue;
      }
      auto* p = std::get_if<device::PublishText>(&*e);
      if (!p) continue;
      const auto json = nlohmann::json::parse(p->text);  // throws, and so fails, on invalid JSON
      if (json.at("type") == "serial") {
        // A line may read "[FRAME RX] ..." too, but its hex then starts with 5B, not 10.
        const std::string ascii = json.at("payload").at("ascii");
        const std::string hex = json.at("payload").at("hex");
        const bool frame = ascii.rfind("[FRAME RX] ", 0) == 0 && hex.rfind("10", 0) == 0;
        (frame ? echoes.frames : echoes.lines).push_back(p->text);
      }
    }
    now.steady_ms += 150;
    now.time_ticks += 150;
  }
  return echoes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: how many chunk sizes follow; then the sizes; the rest is the stream.
  const std::size_t n_sizes = std::min<std::size_t>(data[0] % 8, size - 1);
  const fdsbin::ByteView sizes(data + 1, n_sizes);
  const fdsbin::ByteView stream(data + 1 + n_sizes, size - 1 - n_sizes);
  // The text buffer drops bytes beyond its cap where a chunk ends: splits differ only then.
  const bool compare = stream.size() <= device::TextLineBuffer::kCap;
  const Echoes cut = run(stream, sizes);
  if (compare) {
    const Echoes whole = run(stream, {});
    if (cut.lines != whole.lines || cut.frames != whole.frames) std::abort();
  }
  return 0;
}
