// The static directory search on temporary trees, with its log lines.
#include "main/app_log.hpp"
#include "serve/debug_text.hpp"
#include "serve/static_dir.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace valdrin;
using namespace valdrin::serve;

// A folder entry that fails to read cannot be made on a local file system, so the
// listing's readdir is wrapped: while armed, reading the entry of this name fails with
// EIO after moving past it, as a damaged entry does.
static std::atomic<const char*> g_unreadable_entry{nullptr};

// Calls the real reader first, so the stream has already moved past the entry even when this
// returns null. Only a name equal to the armed one fails; while disarmed (null) every entry passes
// through. One template serves both readers, since dirent and dirent64 both carry d_name.
template <typename Entry>
static Entry* read_entry(Entry* (*real)(DIR*), DIR* dir) {
  Entry* e = real(dir);
  const char* unreadable = g_unreadable_entry.load();
  if (e && unreadable && std::string_view(e->d_name) == unreadable) {
    // A null result with errno set is how readdir reports a failed read, as opposed to the end of
    // the folder, so the caller sees an error and may go on reading the later entries.
    errno = EIO;
    return nullptr;
  }
  return e;
}

// Defined in the test program, this readdir is the one calls in the process bind to. dlsym with
// RTLD_NEXT finds the next definition in load order, the one that does the real work. The static
// local makes that lookup happen once.
extern "C" dirent* readdir(DIR* dir) {
  static const auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  return read_entry(real, dir);
}

// The 64-bit reader is wrapped the same way, so the damaged entry fails whichever of the two the
// listing calls.
extern "C" dirent64* readdir64(DIR* dir) {
  static const auto real = reinterpret_cast<dirent64* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir64"));
  return read_entry(real, dir);
}

namespace {

// Each test gets its own temporary root holding an "app" folder that plays the executable folder,
// with the log file under root/logs. TearDown uninstalls the log so one test's lines never reach
// another test's file.
class StaticDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = root_ / "app";
    fs::create_directories(exe_);
    // Installed before any search runs, so every line the search writes lands in the file that
    // log() reads.
    app_log::install(root_ / "logs");
  }
  void TearDown() override { app_log::uninstall(); }

  // Creates the missing parent folders and writes one byte, so each file a test needs exists and
  // is not empty.
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  // The program is placed at exe_/valdrin. For a folder that is not a bin under /usr,
  // for_executable sets the resource directory to that same folder (see ResourceDirectory), so the
  // resource rows repeat the executable rows. Without cwd, no development rows are added.
  StaticSearchInputs inputs(std::optional<fs::path> cwd = std::nullopt) const {
    StaticSearchInputs in{AppHandle::for_executable(exe_ / "valdrin"), exe_, std::move(cwd)};
    return in;
  }

  std::string log() const { return test::read_file(root_ / "logs" / "fichierlog.txt.log"); }

  // Drops each line's prefix up to and including the first "] ", which ends the level tag. For
  // example "[...][valdrin::serve][INFO] 📁 Assets files: []" becomes "📁 Assets files: []".
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  test::TempDir root_{"valdrin-static"};
  fs::path exe_;
};

// On a failed search this records a non-fatal failure carrying the search's own message and
// returns an empty path, so the test goes on and the comparison that follows fails as well.
fs::path chosen(const std::variant<fs::path, std::string>& r) {
  if (auto* p = std::get_if<fs::path>(&r)) return *p;
  ADD_FAILURE() << "search failed: " << std::get<std::string>(r);
  return {};
}

}  // namespace

// _up_/dist is checked before any ranked row and is taken when it holds only timekeeping.html. The
// log then has just the four priority lines and no candidate rows.
TEST_F(StaticDirTest, PriorityFolderWithOnlyTheBoardIsTakenFirst) {
  touch(exe_ / "_up_" / "dist" / "timekeeping.html");
  touch(exe_ / "index.html");  // row 1 would qualify too
  EXPECT_EQ(chosen(resolve_static_dir(inputs())), exe_ / "_up_" / "dist");
  // Only the first priority line shows the full path; the later lines name the folder as
  // "_up_/dist".
  const auto p = (exe_ / "_up_" / "dist").string();
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                "🔍 Vérification prioritaire: " + p,
                                "📄 _up_/dist - index: false, timekeeping: true",
                                "🎯 _up_/dist sélectionné comme base_dir",
                                "📁 Assets dans _up_/dist: false",
                            }));
}

// Asset names are written in debug_quoted form, so the quote and the backslash in the file name
// come out escaped.
TEST_F(StaticDirTest, PriorityFolderListsItsAssetsWithQuotedNames) {
  touch(exe_ / "_up_" / "dist" / "index.html");
  touch(exe_ / "_up_" / "dist" / "assets" / "a\"b\\c.js");
  EXPECT_EQ(chosen(resolve_static_dir(inputs())), exe_ / "_up_" / "dist");
  const auto lines = log_messages();
  // The four priority lines, then the list of asset files.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "📁 Assets dans _up_/dist: true");
  EXPECT_EQ(lines[4], R"(📁 Assets files: ["a\"b\\c.js"])");
  EXPECT_NE(log().find("[valdrin::serve][INFO] 📁 Assets files"), std::string::npos);
}

TEST(DebugText, EscapesEveryCharacterThatDoesNotPrint) {
  struct Case {
    const char* name;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain é 🐎 a b.js", "\"plain é 🐎 a b.js\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"c1\xC2\x85", R"("c1\u{85}")"},
      // Format characters: zero-width space, soft hyphen, right-to-left override, BOM.
      {"zw\u200Bsp", R"("zw\u{200b}sp")"},
      {"soft\u00ADhyphen", R"("soft\u{ad}hyphen")"},
      {"evil\u202Esj.exe", R"("evil\u{202e}sj.exe")"},
      {"\uFEFFbom", R"("\u{feff}bom")"},
      // Separators other than the blank: no-break space, ideographic space, line and
      // paragraph separators.
      {"nb\u00A0sp\u3000", R"("nb\u{a0}sp\u{3000}")"},
      {"ls\u2028ps\u2029", R"("ls\u{2028}ps\u{2029}")"},
      // Private use and unassigned code points.
      {"pu\uE000\U000E0080", R"("pu\u{e000}\u{e0080}")"},
      // Bytes that are no UTF-8.
      {"bad\xFF\xC3(\xE2\x82", R"("bad\xFF\xC3(\xE2\x82")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.name), c.quoted) << c.name;
  // debug_list quotes each item and joins them with ", " inside brackets.
  EXPECT_EQ(debug_list({"a\u202E", "b"}), R"(["a\u{202e}", "b"])");
  EXPECT_EQ(debug_list({}), "[]");
}

// An empty assets folder still gets a files line, "[]". When "assets" is a plain file, the folder
// is still chosen, and the listing error is logged at ERROR level with the system's message.
TEST_F(StaticDirTest, EmptyAssetsListAndUnreadableAssets) {
  touch(exe_ / "_up_" / "dist" / "index.html");
  fs::create_directories(exe_ / "_up_" / "dist" / "assets");
  resolve_static_dir(inputs());
  EXPECT_EQ(log_messages().back(), "📁 Assets files: []");

  fs::remove(exe_ / "_up_" / "dist" / "assets");
  touch(exe_ / "_up_" / "dist" / "assets");  // a file: exists, cannot be listed
  EXPECT_EQ(chosen(resolve_static_dir(inputs())), exe_ / "_up_" / "dist");
  EXPECT_EQ(log_messages().back(), "❌ Can't read assets: Not a directory");
  EXPECT_NE(log().find("[ERROR] ❌ Can't read assets"), std::string::npos);
}

// With the readdir wrapper armed, a read error on one entry must not fail the whole listing:
// list_folder still returns entries, and the search's files line names the six readable assets and
// leaves the damaged one out.
TEST_F(StaticDirTest, AnAssetThatFailsToReadIsLeftOutAndTheListingGoesOn) {
  touch(exe_ / "_up_" / "dist" / "index.html");
  const std::set<std::string> readable{"a.js", "b.css", "c.svg", "d.png", "e.woff2", "f.json"};
  for (const auto& name : readable) touch(exe_ / "_up_" / "dist" / "assets" / name);
  touch(exe_ / "_up_" / "dist" / "assets" / "damaged.js");
  // Armed for both calls and disarmed right after, because any listing in the process is affected
  // while the name is set.
  g_unreadable_entry = "damaged.js";
  // Called directly to check the entries themselves; the search below lists the same folder and
  // logs it.
  const auto listing = list_folder(exe_ / "_up_" / "dist" / "assets");
  resolve_static_dir(inputs());
  g_unreadable_entry = nullptr;

  ASSERT_TRUE(std::holds_alternative<std::vector<fs::directory_entry>>(listing));
  // Compared as sets because readdir returns names in no set order.
  std::set<std::string> listed;
  for (const auto& e : std::get<0>(listing)) listed.insert(e.path().filename().string());
  EXPECT_EQ(listed, readable);
  const auto line = log_messages().back();
  EXPECT_TRUE(line.starts_with("📁 Assets files: [")) << line;
  for (const auto& name : readable) EXPECT_NE(line.find('"' + name + '"'), std::string::npos) << line;
  EXPECT_EQ(line.find("damaged"), std::string::npos) << line;
}

// _up_/dist exists but has neither page. Its check is logged and then it is skipped, and the
// search falls through to the ranked candidates, where exe_/dist qualifies.
TEST_F(StaticDirTest, PriorityFolderWithoutPagesComesBackAsRowNineAndIsIgnored) {
  fs::create_directories(exe_ / "_up_" / "dist");
  touch(exe_ / "dist" / "index.html");
  EXPECT_EQ(chosen(resolve_static_dir(inputs())), exe_ / "dist");
  const auto lines = log_messages();
  EXPECT_EQ(lines[1], "📄 _up_/dist - index: false, timekeeping: false");
  // Rows 1 and 3 are the executable folder and its "dist" (the resource directory is
  // written like the executable folder, so rows 11 and 12 merged into them).
  EXPECT_EQ(lines[2], "… ignore " + exe_.string() + " (exists:true index:false timekeeping:false)");
  // The chosen line reports both page flags of the folder it picked.
  EXPECT_EQ(lines[3], "📦 static dir: " + (exe_ / "dist").string() + " (index:true, timekeeping:false)");
  EXPECT_NE(log().find("[DEBUG] … ignore"), std::string::npos);
}

// When no candidate qualifies, each distinct candidate is logged once, in search order, and the
// search returns its fixed message. The exists flags show that only the executable folder is
// present.
TEST_F(StaticDirTest, NothingQualifies_OneDebugLinePerDistinctCandidate) {
  fs::create_directories(root_ / "proj" / "build");
  // A working directory whose last component is "build" adds the project folder's dist and public
  // as the last two candidates.
  const auto r = resolve_static_dir(inputs(root_ / "proj" / "build"));
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "Aucun dossier statique trouvé (Resources root ni ../dist)");

  std::vector<std::string> ignored;
  for (const auto& line : log_messages())
    if (line.starts_with("… ignore ")) ignored.push_back(line.substr(std::string("… ignore ").size()));
  const auto e = exe_.string();
  const auto parent = (root_ / "proj").string();
  EXPECT_EQ(ignored, (std::vector<std::string>{
                         e + " (exists:true index:false timekeeping:false)",
                         e + "/dist (exists:false index:false timekeeping:false)",
                         e + "/public (exists:false index:false timekeeping:false)",
                         e + "/resources (exists:false index:false timekeeping:false)",
                         e + "/resources/dist (exists:false index:false timekeeping:false)",
                         e + "/resources/public (exists:false index:false timekeeping:false)",
                         e + "/_up_/dist (exists:false index:false timekeeping:false)",
                         e + "/_up_ (exists:false index:false timekeeping:false)",
                         parent + "/dist (exists:false index:false timekeeping:false)",
                         parent + "/public (exists:false index:false timekeeping:false)",
                     }));
}

// Each case rebuilds the executable folder from nothing. In the first case, _up_/dist exists
// without a page, so the priority check fails and the ranked candidates decide. A folder named
// index.html qualifies, which shows the page check tests only that the path exists. A file named
// like a candidate folder is skipped.
TEST_F(StaticDirTest, CandidateRules) {
  struct Case {
    const char* name;
    std::vector<fs::path> files;  // relative to the executable folder
    std::vector<fs::path> folders;
    fs::path expected;            // relative to the executable folder; empty: the folder itself
  };
  const std::vector<Case> cases{
      {"index beside the executable wins over every dist", {"index.html", "dist/index.html", "_up_/dist/x"}, {}, ""},
      {"a candidate that is a file never qualifies", {"public", "resources/index.html"}, {}, "resources"},
      {"a folder named index.html counts as the page", {}, {"resources/dist/index.html"}, "resources/dist"},
      {"public before resources", {"public/timekeeping.html", "resources/index.html"}, {}, "public"},
      {"_up_ itself", {"_up_/index.html"}, {}, "_up_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the executable tree is cleared; the log under root_/logs keeps growing across cases,
    // and these cases do not read it.
    fs::remove_all(exe_);
    fs::create_directories(exe_);
    for (const auto& f : c.files) touch(exe_ / f);
    for (const auto& d : c.folders) fs::create_directories(exe_ / d);
    const auto got = chosen(resolve_static_dir(inputs()));
    EXPECT_EQ(got, c.expected.empty() ? exe_ : exe_ / c.expected);
  }
}

// The project-folder candidates come after every row built on the executable folder, and they
// exist only when the working directory's last component is exactly "build".
TEST_F(StaticDirTest, DevelopmentRunLooksBesideTheProjectFolderLast) {
  touch(root_ / "proj" / "dist" / "index.html");
  fs::create_directories(root_ / "proj" / "build");
  fs::create_directories(root_ / "proj" / "builds");
  EXPECT_EQ(chosen(resolve_static_dir(inputs(root_ / "proj" / "build"))), root_ / "proj" / "dist");
  // The whole last component must match.
  EXPECT_TRUE(std::holds_alternative<std::string>(resolve_static_dir(inputs(root_ / "proj" / "builds"))));
  // Found at rows 3 first when the program's own folder has pages.
  touch(exe_ / "dist" / "index.html");
  EXPECT_EQ(chosen(resolve_static_dir(inputs(root_ / "proj" / "build"))), exe_ / "dist");
}

// Without an executable folder, neither the _up_ priority check nor the executable rows run.
// exe_/resources belongs to those rows, so its page goes unfound, and no log line names _up_.
TEST_F(StaticDirTest, WithoutExecutableFolderOnlyResourceRowsAndDevelopmentRowsRemain) {
  touch(exe_ / "_up_" / "dist" / "index.html");
  touch(exe_ / "resources" / "index.html");
  auto in = inputs();
  in.exe_dir.reset();
  const auto r = resolve_static_dir(in);
  EXPECT_TRUE(std::holds_alternative<std::string>(r));
  for (const auto& line : log_messages()) EXPECT_EQ(line.find("_up_"), std::string::npos) << line;

  // Nor with a resource directory that cannot be resolved.
  in.app.resource_dir.clear();
  // This page sits in the folder the resource directory pointed to, so it could only be found
  // through the resource row that was just cleared.
  touch(exe_ / "index.html");
  EXPECT_TRUE(std::holds_alternative<std::string>(resolve_static_dir(in)));
}

// The search must treat "<exe>/." and "<exe>" as one folder, so across both spellings exactly one
// ignore line may name it.
TEST_F(StaticDirTest, DotComponentDoesNotDefeatDeduplication) {
  // Row 1 is then "<exe>/." and row 12 "<exe>": one folder, one line.
  auto in = inputs();
  in.app.resource_dir = exe_ / ".";
  resolve_static_dir(in);
  int exe_rows = 0;
  for (const auto& line : log_messages())
    if (line.starts_with("… ignore " + exe_.string() + "/. ") || line.starts_with("… ignore " + exe_.string() + " ")) ++exe_rows;
  EXPECT_EQ(exe_rows, 1);
}

// The resource directory is the program's own folder, except for a bin folder under /usr or
// /usr/local, where it becomes share/valdrin under that prefix.
TEST(ResourceDirectory, BesideTheProgramOrInTheInstalledDataFolder) {
  EXPECT_EQ(AppHandle::for_executable("/work/valdrin/build/valdrin").resource_dir, "/work/valdrin/build");
  EXPECT_EQ(AppHandle::for_executable("/opt/valdrin/valdrin").resource_dir, "/opt/valdrin");
  EXPECT_EQ(AppHandle::for_executable("/usr/bin/valdrin").resource_dir, "/usr/share/valdrin");
  EXPECT_EQ(AppHandle::for_executable("/usr/local/bin/valdrin").resource_dir, "/usr/local/share/valdrin");
}

// Here the prefix is a temporary folder ending in "usr", and the program still resolves its data
// folder to prefix/share/valdrin and finds dist there. The working directory is the temp root, not
// "build", so no development rows join the search.
TEST_F(StaticDirTest, InstalledProgramFindsThePagesInItsDataFolder) {
  const auto prefix = root_ / "usr";
  touch(prefix / "share" / "valdrin" / "dist" / "index.html");
  StaticSearchInputs in{AppHandle::for_executable(prefix / "bin" / "valdrin"), prefix / "bin", root_.path()};
  EXPECT_EQ(chosen(resolve_static_dir(in)), prefix / "share" / "valdrin" / "dist");
}
