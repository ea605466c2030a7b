// The pure rules of the static-file service: request paths, dates, validators,
// ranges and content types.
#include "serve/file_conditions.hpp"
#include "serve/http_date.hpp"
#include "serve/mime_types.hpp"
#include "serve/request_path.hpp"

#include <gtest/gtest.h>

using namespace valdrin::serve;

TEST(RequestPath, TargetsAndSegments) {
  struct Case {
    std::string_view target;
    std::optional<std::vector<std::string>> segments;  // nullopt: refused
    bool trailing_slash = false;
  };
  using V = std::vector<std::string>;
  // target_path first cuts the query, the fragment and any scheme and host; the rest is split and
  // decoded. Repeated slashes leave no empty segments, and a plus stays a plus. Refused are: dot
  // names, whether written plainly or decoded from escapes; encoded slashes, backslashes and NUL;
  // broken escapes; bytes that are not UTF-8; and targets that neither start with a slash nor
  // carry a scheme.
  const std::vector<Case> cases{
      {"/", V{}, true},
      {"/index.html?v=3#top", V{"index.html"}},
      {"/assets/", V{"assets"}, true},
      {"//assets///app.js", V{"assets", "app.js"}},
      {"/a%20b/%C3%A9t%C3%A9.txt", V{"a b", "été.txt"}},
      {"/%252e%252e", V{"%2e%2e"}},  // decoded once only
      {"http://host:8080/x/y", V{"x", "y"}},
      {"http://host", V{}, true},
      {"/a+b", V{"a+b"}},
      {"/..", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/.git/config", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/a%2fb", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
      {"/%c0%ae%c0%ae", std::nullopt},  // overlong dots are not UTF-8
      {"*", std::nullopt},
      {"relative/path", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto got = parse_request_path(target_path(c.target));
    // ASSERT ends the test on a mismatch, before an empty got could be dereferenced.
    ASSERT_EQ(got.has_value(), c.segments.has_value());
    if (!got) continue;
    EXPECT_EQ(got->segments, *c.segments);
    // trailing_slash is expected for "/", "/assets/" and a bare host, which counts as the root.
    EXPECT_EQ(got->trailing_slash, c.trailing_slash);
  }
}

TEST(HttpDate, FormatsAndReadsTheThreeForms) {
  // 784111777 is the Unix time of Sun, 06 Nov 1994 08:49:37 GMT, as these pairs show. All three
  // accepted forms, including the two-digit-year one and the one without a zone, must read back to
  // it.
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  // 2214172799 is above 2^31 - 1, so a result held in a signed 32-bit value could not match. The
  // date also checks a February 29.
  EXPECT_EQ(parse_http_date("Wed, 29 Feb 2040 23:59:59 GMT"), 2214172799);
  // A missing GMT, a trailing space, a one-digit day, an unknown month and hour 25 are each
  // refused: only exact forms are read.
  for (std::string_view bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT ",
                               "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

TEST(FileConditions, PreconditionOrderAndRanges) {
  // The cases treat this file as having the tag "abc", a change time of the date below and a size
  // of 100 bytes.
  const FileValidators file{"\"abc\"", 784111777, 100};
  const std::string_view date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string_view earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
  using K = FileAnswer::Kind;
  struct Case {
    const char* name;
    ConditionalHeaders h;
    bool is_get;
    K kind;
    // offset and length default to the whole 100-byte file, which every full answer must report.
    std::uint64_t offset = 0, length = 100;
  };
  // If-Match is checked before If-Unmodified-Since, and If-None-Match before If-Modified-Since, so
  // the second of each pair is ignored when the first is present. If-Match compares strongly, so a
  // weak tag fails, while If-None-Match compares weakly, so W/"abc" in a list still matches.
  const std::vector<Case> cases{
      {"no condition", {}, true, K::full},
      {"If-Match wins over If-Unmodified-Since", {.if_match = "\"abc\"", .if_unmodified_since = earlier}, true, K::full},
      {"If-Match weak tag never matches", {.if_match = "W/\"abc\""}, true, K::precondition_failed},
      {"If-Match star", {.if_match = "*"}, true, K::full},
      {"If-Unmodified-Since before the change", {.if_unmodified_since = earlier}, true, K::precondition_failed},
      {"If-Unmodified-Since unreadable is ignored", {.if_unmodified_since = "soon"}, true, K::full},
      {"If-None-Match wins over If-Modified-Since", {.if_none_match = "\"x\"", .if_modified_since = date}, true, K::full},
      {"If-None-Match list", {.if_none_match = "\"x\" , W/\"abc\""}, true, K::not_modified},
      {"If-Modified-Since equal", {.if_modified_since = date}, true, K::not_modified},
      {"If-Modified-Since earlier", {.if_modified_since = earlier}, true, K::full},
      {"range on HEAD is ignored", {.range = "bytes=0-9"}, false, K::full},
      {"range", {.range = "bytes=10-19"}, true, K::partial, 10, 10},
      {"open range", {.range = "bytes=90-"}, true, K::partial, 90, 10},
      {"suffix longer than the file", {.range = "bytes=-500"}, true, K::partial, 0, 100},
      {"last past the end is cut", {.range = "bytes=95-500"}, true, K::partial, 95, 5},
      {"first past the end", {.range = "bytes=100-"}, true, K::range_not_satisfiable},
      {"empty suffix", {.range = "bytes=-0"}, true, K::range_not_satisfiable},
      {"reversed range is ignored", {.range = "bytes=9-1"}, true, K::full},
      {"garbage is ignored", {.range = "bytes=a-b"}, true, K::full},
      {"If-Range date matches", {.range = "bytes=0-0", .if_range = date}, true, K::partial, 0, 1},
      {"If-Range date differs", {.range = "bytes=0-0", .if_range = earlier}, true, K::full},
  };
  // Worked ranges on 100 bytes: 10-19 gives offset 10, length 10; -500 clamps to 0 and 100; 95-500
  // is cut to 95 and 5. A first byte at 100 or beyond, or a zero suffix, is unsatisfiable. A
  // reversed or unreadable range is ignored, and the full file is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // is_get false stands for HEAD, where the range is not applied. A date in If-Range applies the
    // range only when it equals the file's time exactly.
    const auto a = evaluate_file_request(file, c.h, c.is_get);
    EXPECT_EQ(a.kind, c.kind);
    // Offset and length are compared only for answers that send a body.
    if (a.kind == K::full || a.kind == K::partial) {
      EXPECT_EQ(a.offset, c.offset);
      EXPECT_EQ(a.length, c.length);
    }
  }
  EXPECT_EQ(content_range({K::partial, 10, 10}, 100), "bytes 10-19/100");
  EXPECT_EQ(content_range({K::range_not_satisfiable}, 100), "bytes */100");
  // Two inputs that differ only in their last value must give different tags.
  EXPECT_NE(make_etag(1, 2, 3), make_etag(1, 2, 4));
}

TEST(MimeTypes, TypesAndDisposition) {
  // Extensions match without regard to case, and text types carry charset=utf-8. A name with no
  // extension, or an empty one, falls back to application/octet-stream.
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("INDEX.HTM"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("index-B2x9.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("fr.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("font.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("manifest.webmanifest"), "application/manifest+json");
  EXPECT_EQ(content_type_for("Makefile"), "application/octet-stream");
  EXPECT_EQ(content_type_for("archive."), "application/octet-stream");
  // Octet-stream is sent as an attachment and known types inline. A name with non-ASCII bytes,
  // spaces or quotes goes into filename* as percent-encoded UTF-8, so é becomes %C3%A9 and a quote
  // becomes %22.
  EXPECT_EQ(content_disposition("app.js", "text/javascript; charset=utf-8"), "inline; filename=\"app.js\"");
  EXPECT_EQ(content_disposition("data.bin", "application/octet-stream"), "attachment; filename=\"data.bin\"");
  EXPECT_EQ(content_disposition("été \"1\".png", "image/png"), "inline; filename*=UTF-8''%C3%A9t%C3%A9%20%221%22.png");
}
