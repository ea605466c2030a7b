/*
 * Builds the bucket seeds and the slot order that let asset_slot place each of n distinct keys in
 * its own slot among n slots.
 */
#include "config/asset_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

namespace valdrin {

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  PerfectHash ph;
  if (n == 0) return ph;
  if (std::set<std::string>(keys.begin(), keys.end()).size() != n)
    throw std::runtime_error("asset keys are not distinct");

  // About four keys per bucket; for example, 10 keys give 3 buckets.
  const std::size_t m = asset_bucket_count(n);
  std::vector<std::vector<std::size_t>> buckets(m);
  for (std::size_t i = 0; i < n; ++i) buckets[asset_hash(0, keys[i]) % m].push_back(i);
  std::vector<std::size_t> by_size(m);
  std::iota(by_size.begin(), by_size.end(), 0);
  // Largest buckets first, while most slots are still free.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  ph.seeds.assign(m, 0);
  std::vector<bool> taken(n, false);
  ph.order.assign(n, 0);
  std::vector<std::size_t> slots;
  // Empty buckets sort last, so the first empty one ends the loop and every later bucket keeps
  // seed 0.
  for (std::size_t b : by_size) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    // Seed 0 is what empty buckets keep, so tries start at 1. Wrapping back to 0 means every seed
    // failed.
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash found");
      slots.clear();
      bool ok = true;
      for (std::size_t i : members) {
        // A seed is kept only if each member lands on a free slot that no other member of the same
        // bucket has already picked.
        const std::size_t s = asset_hash(seed, keys[i]) % n;
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t j = 0; j < members.size(); ++j) {
        taken[slots[j]] = true;
        ph.order[slots[j]] = members[j];
      }
      ph.seeds[b] = seed;
      break;
    }
  }
  return ph;
}

}  // namespace valdrin
