/*
 * Checks is_software_renderer on GL_RENDERER strings: names of software rasterisers are recognised
 * whatever their case.
 */
#include "shell/gl_renderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace valdrin::shell {
namespace {

// GL_RENDERER texts as drivers report them.
TEST(GlRenderer, SoftwareRasterisersAreTold) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"", false},
  };
  // Hardware and virtual GPU drivers whose text mentions LLVM, and the empty string, must not
  // count as software.
  for (const auto& [renderer, software] : cases) EXPECT_EQ(is_software_renderer(renderer), software) << renderer;
}

}  // namespace
}  // namespace valdrin::shell
