/*
 * Answers GET and HEAD requests with files under one base folder, resolved to its real path once
 * by the constructor. serve checks the method, parses and joins the path, resolves it through
 * links, and refuses any result outside the base. It redirects a folder named without a trailing
 * slash and serves a folder's index.html. file_reply opens the file, derives validators from
 * fstat, and lets evaluate_file_request choose the kind of answer. It returns headers and an open
 * descriptor with an offset and length for the body.
 */
#include "serve/static_files.hpp"

#include "main/app_log.hpp"
#include "serve/debug_text.hpp"
#include "serve/http_date.hpp"
#include "serve/mime_types.hpp"
#include "serve/request_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace valdrin::serve {

namespace {

WebReply text_reply(unsigned status, std::string body) {
  WebReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

WebReply not_found() { return text_reply(404, "Not Found"); }

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Inside the base folder: the folder itself or below it, on a separator boundary,
// so that "/srv/dist-other" is not taken for "/srv/dist".
bool is_within(const std::string& base, const std::string& path) {
  if (path == base) return true;
  // A base of "/" contains every absolute path.
  if (base == "/") return true;
  // With base "/srv/dist", "/srv/dist/a" is inside, while "/srv/dist-other" fails the separator
  // check.
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// The Location of the folder redirect: the request path with "/" appended. A leading
// "//" would read as another host, so it is written as one "/".
std::string folder_location(std::string_view raw_path) {
  while (raw_path.starts_with("//")) raw_path.remove_prefix(1);
  std::string loc(raw_path);
  loc.push_back('/');
  return loc;
}

WebReply file_reply(const std::string& real, std::string_view name, const StaticRequest& req) {
  // O_NOFOLLOW refuses a final link put in place after realpath ran, and O_NONBLOCK keeps open
  // from waiting on a FIFO; fstat checks the descriptor actually opened.
  UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();

  // Modification time in nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005, so a rewrite within
  // the same second still changes the ETag.
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const FileValidators v{make_etag(st.st_ino, st.st_size, mtime_ns), st.st_mtim.tv_sec, static_cast<std::uint64_t>(st.st_size)};
  // The last argument is true only for GET, so HEAD evaluates the conditions without that flag.
  const FileAnswer answer = evaluate_file_request(v, req.conditions, req.method == "GET");

  WebReply r;
  using Kind = FileAnswer::Kind;
  switch (answer.kind) {
    case Kind::precondition_failed:
      r.status = 412;
      return r;
    case Kind::range_not_satisfiable:
      r.status = 416;
      r.headers.emplace_back("Content-Range", content_range(answer, v.size));
      return r;
    case Kind::not_modified:
      r.status = 304;
      // A 304 repeats the validators but carries no type or body.
      r.headers.emplace_back("ETag", v.etag);
      r.headers.emplace_back("Last-Modified", format_http_date(v.modified));
      return r;
    case Kind::full:
    case Kind::partial:
      break;
  }
  const auto type = content_type_for(name);
  r.status = answer.kind == Kind::partial ? 206 : 200;
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Content-Disposition", content_disposition(name, type));
  r.headers.emplace_back("ETag", v.etag);
  r.headers.emplace_back("Last-Modified", format_http_date(v.modified));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (answer.kind == Kind::partial) r.headers.emplace_back("Content-Range", content_range(answer, v.size));
  r.file = FileSlice{std::move(fd), answer.offset, answer.length};
  return r;
}

}  // namespace

StaticFiles::StaticFiles(const std::filesystem::path& base_dir) {
  // If the base is not a real folder, base_ stays empty and every request that passes the method
  // and path checks gets 404.
  auto real = real_path(base_dir.string());
  struct stat st{};
  if (real && ::stat(real->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    base_ = std::move(real);
  } else {
    app_log::serve().error("Specified path is not a directory: {}", debug_quoted(base_dir.string()));
  }
}

WebReply StaticFiles::serve(const StaticRequest& req) const {
  // The method is checked first, so a POST with a bad path gets 405, not 400.
  if (req.method != "GET" && req.method != "HEAD") {
    WebReply r = text_reply(405, std::string(kMethodRefusedBody));
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  const auto path = parse_request_path(req.raw_path);
  if (!path) return text_reply(400, "Bad Request");
  // A malformed path gets 400 even when there is no base folder.
  if (!base_) return not_found();

  std::string candidate = *base_;
  for (const auto& seg : path->segments) {
    // Avoids a double slash when the base is "/".
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += seg;
  }
  // The real path follows every link; whatever it names must still lie inside.
  const auto real = real_path(candidate);
  if (!real || !is_within(*base_, *real)) return not_found();
  struct stat st{};
  if (::stat(real->c_str(), &st) != 0) return not_found();

  if (S_ISDIR(st.st_mode)) {
    // "/docs" naming a folder redirects to "/docs/"; the raw path is used, so the client's own
    // escapes are kept.
    if (!path->trailing_slash) {
      WebReply r;
      r.status = 302;
      r.headers.emplace_back("Location", folder_location(req.raw_path));
      return r;
    }
    // index.html is resolved on its own, since it may itself be a link leading out of the base.
    const auto index = real_path(*real + (real->back() == '/' ? "index.html" : "/index.html"));
    if (!index || !is_within(*base_, *index)) return not_found();
    // The fixed name gives text/html with a UTF-8 charset and an inline disposition.
    return file_reply(*index, "index.html", req);
  }
  // A file named with a trailing slash, and anything that is neither a folder nor a regular file,
  // gets 404.
  if (path->trailing_slash || !S_ISREG(st.st_mode)) return not_found();
  // segments is never empty here: a path with no segments consists only of slashes, so
  // trailing_slash is set and it returned above; the last decoded segment chooses the type and
  // disposition name.
  return file_reply(*real, path->segments.back(), req);
}

}  // namespace valdrin::serve
