/*
 * Finds the folder to serve: "_up_/dist" beside the executable when it holds index.html or
 * timekeeping.html, else the first entry of an ordered, de-duplicated candidate list that holds
 * either page. static_search_inputs gathers the resource resolver, the executable's folder and the
 * working directory, so resolve_static_dir reads only the file system and writes logs. path_exists
 * and list_folder report failures as absence or as an error_code instead of throwing.
 */
#include "serve/static_dir.hpp"

#include "main/app_log.hpp"
#include "main/unicode_text.hpp"
#include "main/shared.hpp"
#include "serve/debug_text.hpp"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace valdrin::serve {

namespace fs = std::filesystem;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::variant<std::vector<fs::directory_entry>, std::error_code> list_folder(const fs::path& dir) {
  // readdir rather than std::filesystem's iterator, which ends for good at the first
  // entry it fails to read: here that entry is left out and the listing goes on.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return std::error_code(errno, std::system_category());
  std::vector<fs::directory_entry> entries;
  for (;;) {
    // The position before each read tells a skippable failure from a stuck one: if a failing read
    // moved the position, the loop goes on past that entry; if not, retrying would never end, so
    // the listing stops.
    const long before = ::telldir(folder.get());
    errno = 0;
    const dirent* e = ::readdir(folder.get());
    if (e) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::error_code ec;
      // An entry whose metadata cannot be read is left out rather than failing the whole listing.
      fs::directory_entry entry(dir / name, ec);
      if (!ec) entries.push_back(std::move(entry));
      continue;
    }
    // The end, or a failure the listing cannot move past.
    if (errno == 0 || ::telldir(folder.get()) == before) break;
  }
  return entries;
}

namespace {

// Equal keys for paths with equal components: "a/b", "a/b/" and "a/./b" alike.
std::string component_key(const fs::path& p) {
  std::string key;
  bool first = true;
  for (const auto& part : p) {
    const auto s = part.string();
    // Empty parts and any "." after the first part are skipped, and each part ends with a NUL.
    // "a/./b" and "a/b/" both give "a\0b\0", while "ab" gives "ab\0", so a join cannot collide.
    if (s.empty() || (s == "." && !first)) continue;
    first = false;
    key += s;
    key.push_back('\0');
  }
  return key;
}

std::optional<fs::path> resolve(const AppHandle& app, const fs::path& rel) {
  // With no resource directory, no candidate comes from it.
  if (app.resource_dir.empty()) return std::nullopt;
  return app.resolve_resource(rel);
}

// The names in the priority folder's "assets", as the listing yields them; names
// that are not UTF-8 are left out.
void log_priority_assets(const fs::path& assets) {
  const auto listing = list_folder(assets);
  if (const auto* ec = std::get_if<std::error_code>(&listing)) {
    app_log::serve().error("❌ Can't read assets: {}", ec->message());
    return;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::get<0>(listing)) {
    auto name = entry.path().filename().string();
    // Names that are not valid UTF-8 are dropped from the log line rather than converted.
    if (unicode::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  app_log::serve().info("📁 Assets files: {}", debug_list(names));
}

std::optional<fs::path> priority_folder(const fs::path& exe_dir) {
  auto& log = app_log::serve();
  const fs::path p = exe_dir / "_up_" / "dist";
  log.info("🔍 Vérification prioritaire: {}", p.string());
  if (!path_exists(p)) return std::nullopt;
  const bool idx = path_exists(p / "index.html");
  const bool tk = path_exists(p / "timekeeping.html");
  log.info("📄 _up_/dist - index: {}, timekeeping: {}", idx, tk);
  // The folder exists but holds neither page: the candidate search below runs, and it lists this
  // same path again.
  if (!idx && !tk) return std::nullopt;
  log.info("🎯 _up_/dist sélectionné comme base_dir");
  const bool assets = path_exists(p / "assets");
  log.info("📁 Assets dans _up_/dist: {}", assets);
  if (assets) log_priority_assets(p / "assets");
  return p;
}

std::vector<fs::path> candidates(const StaticSearchInputs& in) {
  std::vector<fs::path> list;
  for (const char* rel : {"", ".", "dist", "public"})
    if (auto p = resolve(in.app, rel)) list.push_back(*p);
  // The folder that contains "assets", whatever resolve_resource made of it.
  if (auto p = resolve(in.app, "assets")) list.push_back(p->parent_path());
  if (in.exe_dir) {
    const fs::path& exe = *in.exe_dir;
    list.push_back(exe / "resources");
    list.push_back(exe / "resources" / "dist");
    list.push_back(exe / "resources" / "public");
    list.push_back(exe / "_up_" / "dist");
    list.push_back(exe / "_up_");
    list.push_back(exe / "dist");
    list.push_back(exe);
  }
  // Only when the working directory's last component is the build folder are its sibling "dist"
  // and "public" tried.
  if (in.cwd && in.cwd->filename() == kShellProjectFolder) {
    list.push_back(in.cwd->parent_path() / "dist");
    list.push_back(in.cwd->parent_path() / "public");
  }
  std::set<std::string> seen;
  std::vector<fs::path> unique;
  // Keeps the first of each equal key, so the list's priority order survives de-duplication.
  for (auto& p : list)
    if (seen.insert(component_key(p)).second) unique.push_back(std::move(p));
  return unique;
}

}  // namespace

StaticSearchInputs static_search_inputs(const AppHandle& app) {
  StaticSearchInputs in{app, std::nullopt, std::nullopt};
  // An empty executable path leaves exe_dir unset, which skips both the priority folder and the
  // executable-based candidates.
  if (const auto exe = executable_path(); !exe.empty()) in.exe_dir = exe.parent_path();
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec) in.cwd = std::move(cwd);
  return in;
}

std::variant<fs::path, std::string> resolve_static_dir(const StaticSearchInputs& in) {
  if (in.exe_dir)
    if (auto p = priority_folder(*in.exe_dir)) return *p;
  auto& log = app_log::serve();
  for (const auto& c : candidates(in)) {
    const bool idx = path_exists(c / "index.html");
    const bool tk = path_exists(c / "timekeeping.html");
    // A candidate qualifies with either page; the folder's own existence is checked last.
    if ((idx || tk) && path_exists(c)) {
      log.info("📦 static dir: {} (index:{}, timekeeping:{})", c.string(), idx, tk);
      return c;
    }
    log.debug("… ignore {} (exists:{} index:{} timekeeping:{})", c.string(), path_exists(c), idx, tk);
  }
  // No folder qualified: kNoStaticDir is returned as the error text.
  return std::string(kNoStaticDir);
}

}  // namespace valdrin::serve
