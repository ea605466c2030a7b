/*
 * Checks the asset table built from the fixture folder and the helpers around it: every file is
 * stored under its slash-led relative path as a Brotli stream that decodes back to its bytes,
 * lookups are exact, a damaged stream or a wrong size fails to decode, resolve_asset falls back
 * through a fixed chain and logs each step, the perfect hash gives each key its own slot, and MIME
 * types follow the file extension.
 */
#include "config/asset_hash.hpp"
#include "config/asset_table.hpp"
#include "serve/mime_types.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace valdrin::test {
AssetTable fixture_asset_table();
}

namespace valdrin {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(VALDRIN_SOURCE_DIR) / "tests/config/fixture_assets";

TEST(AssetTable, EveryFileIsStoredUnderItsPathAndDecodesToItsBytes) {
  const AssetTable table = test::fixture_asset_table();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes whatever the platform: a fixture file at assets/app.js is looked up
    // as "/assets/app.js".
    const std::string key = "/" + fs::relative(e.path(), kFixture).generic_string();
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
    const auto decoded = decode_asset(*entry);
    ASSERT_TRUE(decoded) << key;
    EXPECT_EQ(*decoded, test::read_file(e.path())) << key;
    // Stream header: WBITS = 17 + 5 is coded as bit 1, then 5 in the next three bits.
    ASSERT_FALSE(entry->brotli.empty());
    // 0x0B is binary 1011: the low bit 1, then 101, which is 5, so the window is 17 + 5 = 22 bits.
    EXPECT_EQ(static_cast<unsigned char>(entry->brotli[0]) & 0x0F, 0x0B) << key << " does not declare a 22-bit window";
  }
  // Equal counts mean the table holds nothing beyond the fixture files.
  EXPECT_EQ(table.size(), files);
}

TEST(AssetTable, KeysAreExactAndCaseSensitive) {
  const AssetTable table = test::fixture_asset_table();
  ASSERT_NE(table.find("/Brenmoor.svg"), nullptr);
  ASSERT_NE(table.find("/brenmoor.png"), nullptr);
  EXPECT_NE(table.find("/Brenmoor.svg"), table.find("/brenmoor.png"));
  // Wrong case, no leading slash, a trailing blank, a shortened extension and the empty key all
  // miss.
  for (const char* missing : {"/brenmoor.svg", "/BRENMOOR.SVG", "Brenmoor.svg", "/Brenmoor.svg ", "/index.htm", ""})
    EXPECT_EQ(table.find(missing), nullptr) << missing;
}

TEST(AssetTable, DamagedStreamDoesNotDecode) {
  const AssetTable table = test::fixture_asset_table();
  AssetEntry entry = *table.find("/index.html");
  // Half a stream must not decode, and neither must a whole one whose recorded size is one byte
  // off.
  const std::string cut(entry.brotli.substr(0, entry.brotli.size() / 2));
  entry.brotli = cut;
  EXPECT_FALSE(decode_asset(entry));
  AssetEntry wrong_size = *table.find("/index.html");
  wrong_size.size += 1;
  EXPECT_FALSE(decode_asset(wrong_size));
}

struct FallbackCase {
  const char* request;
  const char* answered_by;  // nullptr: no answer
  std::vector<std::string> debug_lines;
};

class AssetFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(AssetFallback, AnswersWithTheFirstMatchAndLogsEachFallback) {
  const auto& c = GetParam();
  std::ostringstream out;
  // The pattern prints the level name and the message, so each expected line starts with "debug ";
  // the trace level lets debug lines through.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  sink->set_pattern("%l %v");
  spdlog::logger log(kAssetLogTarget, sink);
  log.set_level(spdlog::level::trace);

  const AssetTable table = test::fixture_asset_table();
  const AssetEntry* e = resolve_asset(table, c.request, log);
  if (c.answered_by) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, c.answered_by);
  } else {
    EXPECT_EQ(e, nullptr);
  }
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, c.debug_lines);
}

// The chain: the exact key, then the name plus ".html", then the name plus "/index.html", then
// "/index.html"; each fallback tried logs one line with the name stripped of its leading slash,
// and "/" or "" go straight to the index page without a line.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetFallback,
    ::testing::Values(
        FallbackCase{"/", "/index.html", {}}, FallbackCase{"", "/index.html", {}},
        FallbackCase{"/index.html", "/index.html", {}},
        FallbackCase{"/assets/app-AbC123.js", "/assets/app-AbC123.js", {}},
        FallbackCase{"/timekeeping",
                     "/timekeeping.html",
                     {"debug Asset `timekeeping` not found; fallback to timekeeping.html"}},
        FallbackCase{"/docs",
                     "/docs/index.html",
                     {"debug Asset `docs` not found; fallback to docs.html",
                      "debug Asset `docs` not found; fallback to docs/index.html"}},
        FallbackCase{"/scoreboard",
                     "/index.html",
                     {"debug Asset `scoreboard` not found; fallback to scoreboard.html",
                      "debug Asset `scoreboard` not found; fallback to scoreboard/index.html",
                      "debug Asset `scoreboard` not found; fallback to index.html"}},
        // The favicon's name with a lower-case first letter is no key.
        FallbackCase{"/brenmoor.svg",
                     "/index.html",
                     {"debug Asset `brenmoor.svg` not found; fallback to brenmoor.svg.html",
                      "debug Asset `brenmoor.svg` not found; fallback to brenmoor.svg/index.html",
                      "debug Asset `brenmoor.svg` not found; fallback to index.html"}}));

// With an empty table even the index page is missing, so every request, "/" included, ends with no
// answer.
TEST(AssetFallback, FailsOnlyWithoutAnIndexPage) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  spdlog::logger log("t", sink);
  EXPECT_EQ(resolve_asset(AssetTable{}, "/scoreboard", log), nullptr);
  EXPECT_EQ(resolve_asset(AssetTable{}, "/", log), nullptr);
}

TEST(PerfectHash, EveryKeyGetsItsOwnSlot) {
  std::mt19937 rng(7);
  for (std::size_t n : {1u, 2u, 3u, 155u, 2000u}) {
    std::set<std::string> unique;
    while (unique.size() < n) unique.insert("/assets/f" + std::to_string(rng() % 100000) + ".svg");
    const std::vector<std::string> keys(unique.begin(), unique.end());
    const PerfectHash ph = build_perfect_hash(keys);
    // order maps each slot to the index of the key stored there, and must hold every index once.
    ASSERT_EQ(ph.order.size(), n);
    ASSERT_EQ(ph.seeds.size(), asset_bucket_count(n));
    std::set<std::size_t> stored(ph.order.begin(), ph.order.end());
    EXPECT_EQ(stored.size(), n) << "order is not a permutation";
    for (std::size_t slot = 0; slot < n; ++slot)
      EXPECT_EQ(asset_slot(keys[ph.order[slot]], ph.seeds.data(), ph.seeds.size(), n), slot);
  }
  // No keys give an empty order, and a repeated key cannot get a slot of its own, so the build
  // throws.
  EXPECT_TRUE(build_perfect_hash({}).order.empty());
  EXPECT_THROW(build_perfect_hash({"/a", "/b", "/a"}), std::runtime_error);
}

TEST(MimeType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},          {"/assets/main-C7n_ePu8.js", "text/javascript"},
      {"/assets/x.CSS", "text/css"},         {"/Brenmoor.svg", "image/svg+xml"},
      {"/brenmoor.png", "image/png"},        {"/a.b/noext", "application/octet-stream"},
      {"/file.unknown", "application/octet-stream"},
  };
  // The extension is matched without regard to case, as ".CSS" shows, and a dot only in a
  // directory name ("/a.b/noext") gives no extension.
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace valdrin
