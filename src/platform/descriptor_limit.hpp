#pragma once
// How many descriptors the process may hold. The soft limit starts at 1024 on most
// systems while the hard one is far higher: every idle client costs one descriptor,
// so the program takes all it is allowed.
#include <cstdint>

namespace valdrin::platform {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

/// The current limits; zeros when they cannot be read.
DescriptorLimit descriptor_limit();

/// Raises the soft limit to the hard one; returns the limits in force afterwards.
DescriptorLimit raise_descriptor_limit();

}  // namespace valdrin::platform
