/*
 * Cuts received bytes into lines, all held in one vector. append adds chunks and compacts the
 * bytes already consumed. next_line searches for a line end only from scanned_, so bytes are never
 * searched twice, and moves head_ past each line end it hands out.
 */
#include "device/text_lines.hpp"

#include <algorithm>

namespace valdrin::device {

namespace {
bool is_line_end(std::uint8_t b) { return b == 0x0A || b == 0x0D; }
}  // namespace

TextLineBuffer::TextLineBuffer() { bytes_.reserve(2048); }

void TextLineBuffer::append(fdsbin::ByteView chunk) {
  // Consumed bytes go once they make up half the buffer: amortised, not per line.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    scanned_ -= head_;
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
}

std::optional<fdsbin::ByteView> TextLineBuffer::next_line() {
  const auto end_it = std::find_if(bytes_.begin() + static_cast<std::ptrdiff_t>(scanned_), bytes_.end(), is_line_end);
  if (end_it == bytes_.end()) {
    // With no line end, only the newest kCap bytes are kept by moving head_. scanned_ jumps to the
    // end, so the next call searches only new bytes.
    if (pending() > kCap) head_ = bytes_.size() - kCap;
    scanned_ = bytes_.size();
    return std::nullopt;
  }
  const auto end = static_cast<std::size_t>(end_it - bytes_.begin());
  const fdsbin::ByteView line(bytes_.data() + head_, end - head_);
  head_ = end + 1;
  while (head_ < bytes_.size() && is_line_end(bytes_[head_])) ++head_;
  scanned_ = head_;
  return line;
}

}  // namespace valdrin::device
