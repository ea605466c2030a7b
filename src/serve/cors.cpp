/*
 * Applies the server's CORS policy to a request. is_preflight says whether a request is a
 * preflight, answer_preflight builds that whole answer, and add_cors_headers extends the headers
 * of any other answer. Both paths end in set_vary, which merges the policy's Vary value into an
 * existing Vary header or appends a new one.
 */
#include "serve/cors.hpp"

#include <algorithm>
#include <array>
#include <strings.h>

namespace valdrin::serve {

namespace {

// These are the only methods a preflight may ask for, matched exactly and case-sensitively by
// std::find; kAllowMethods spells out the same nine.
constexpr std::array<std::string_view, 9> kStandardMethods{"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
constexpr std::string_view kAllowMethods = "GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A comma-separated list of header names, white space allowed around the commas.
bool is_header_name_list(std::string_view list) {
  // in_name marks being inside a name, and after_name marks a blank that followed one. A name
  // character before the next comma then fails, so "a b" is refused, while "a , b", an empty list
  // and empty items such as ",," pass.
  bool in_name = false, after_name = false;
  for (unsigned char c : list) {
    if (is_tchar(c)) {
      if (after_name) return false;
      in_name = true;
    } else if (c == ' ' || c == '\t') {
      if (in_name) after_name = true;
      in_name = false;
    } else if (c == ',') {
      in_name = after_name = false;
    } else {
      return false;
    }
  }
  return true;
}

void set_vary(HeaderList& headers) {
  // Only the first Vary header found is extended, e.g. "Accept-Encoding" becomes "Accept-Encoding,
  // Origin, ...".
  for (auto& [name, value] : headers)
    if (iequals(name, "Vary")) {
      value += ", ";
      value += kCorsVary;
      return;
    }
  headers.emplace_back("Vary", kCorsVary);
}

}  // namespace

bool is_preflight(const CorsRequest& req) { return req.method == "OPTIONS" && req.origin && req.request_method; }

PreflightAnswer answer_preflight(const CorsRequest& req) {
  PreflightAnswer out{200, {}, {}};
  // request_method is dereferenced unchecked, so callers pass only requests for which is_preflight
  // holds.
  const bool method_ok = std::find(kStandardMethods.begin(), kStandardMethods.end(), *req.request_method) != kStandardMethods.end();
  if (!method_ok) {
    out.status = 400;
    out.body = "CORS preflight: method not allowed";
  } else if (req.request_headers && !is_header_name_list(*req.request_headers)) {
    out.status = 400;
    out.body = "CORS preflight: invalid request header list";
  } else {
    out.headers.emplace_back("Access-Control-Allow-Origin", *req.origin);
    out.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    out.headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
    // With credentials "*" would be taken literally, so the list asked for is granted.
    if (req.request_headers && !req.request_headers->empty())
      out.headers.emplace_back("Access-Control-Allow-Headers", *req.request_headers);
    out.headers.emplace_back("Access-Control-Max-Age", "3600");
  }
  set_vary(out.headers);
  return out;
}

void add_cors_headers(const CorsRequest& req, HeaderList& headers) {
  if (req.origin) {
    // With credentials "*" would not mean "all": name every header the answer has.
    std::string exposed;
    for (const auto& [name, value] : headers) {
      // Access-Control-* headers already present are left out of the exposed names; 15 is the
      // length of that prefix.
      if (name.size() >= 15 && iequals(std::string_view(name).substr(0, 15), "Access-Control-")) continue;
      if (!exposed.empty()) exposed += ", ";
      exposed += name;
    }
    headers.emplace_back("Access-Control-Allow-Origin", *req.origin);
    headers.emplace_back("Access-Control-Allow-Credentials", "true");
    if (!exposed.empty()) headers.emplace_back("Access-Control-Expose-Headers", std::move(exposed));
  }
  set_vary(headers);
}

}  // namespace valdrin::serve
