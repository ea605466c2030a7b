#pragma once
// The perfect hash of the embedded asset table, shared by the build-time generator and
// the run-time lookup: keys go to buckets, and each bucket has a seed that sends its
// keys to free slots (hash and displace). Every key of the table gets its own slot.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin {

/// FNV-1a over the key with the seed mixed into the start value, then a final mix.
constexpr std::uint32_t asset_hash(std::uint32_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

/// Number of buckets for a table of n keys.
constexpr std::size_t asset_bucket_count(std::size_t n) { return n / 4 + 1; }

/// Slot of a key, given the seeds of the buckets (slot_count > 0).
constexpr std::size_t asset_slot(std::string_view key, const std::uint32_t* seeds, std::size_t bucket_count,
                                 std::size_t slot_count) {
  const std::uint32_t seed = seeds[asset_hash(0, key) % bucket_count];
  return asset_hash(seed, key) % slot_count;
}

struct PerfectHash {
  std::vector<std::uint32_t> seeds;  // one per bucket
  std::vector<std::size_t> order;    // order[slot] = index of the key stored there
};

/// Builds a minimal perfect hash for distinct keys. Throws std::runtime_error when the
/// keys are not distinct.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace valdrin
