// The append-only file: held open between lines, with a spare descriptor for the
// opening that finds none free.
#include "platform/append_file.hpp"
#include "support/descriptors_taken.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace valdrin::platform {
namespace {

namespace fs = std::filesystem;

// The spare is spent on the opening it saves: it must be taken again once one is free,
// or the next shortage that finds no file open loses its line.
TEST(AppendFile, TheSpareDescriptorServesEveryShortage) {
  test::TempDir dir("valdrin-append");
  const fs::path path = dir.path() / "logs" / "lines.txt";
  AppendFile file;
  for (const char* round : {"1", "2"}) {
    SCOPED_TRACE(round);
    fs::remove_all(path.parent_path());
    EXPECT_TRUE(file.append(path, "lost\n")) << "no folder: nothing held open after this";
    {
      test::DescriptorsTaken taken;
      ASSERT_EQ(taken.shortage, EMFILE);
      fs::create_directories(path.parent_path());
      EXPECT_EQ(file.append(path, std::string(round) + "\n"), std::nullopt);
    }
    EXPECT_EQ(file.append(path, "after\n"), std::nullopt);
  }
  EXPECT_EQ(test::read_file(path), "2\nafter\n");
}

}  // namespace
}  // namespace valdrin::platform
