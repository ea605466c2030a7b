#pragma once
// The server's CORS policy: any origin, sent back as given (never "*") with
// credentials allowed; every standard method; any request header; every response
// header exposed; preflights answered here with a max age of one hour; Vary always.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace valdrin::serve {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CorsRequest {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;   // Access-Control-Request-Method
  std::optional<std::string_view> request_headers;  // Access-Control-Request-Headers
};

/// OPTIONS with an Origin and an Access-Control-Request-Method.
bool is_preflight(const CorsRequest& req);

struct PreflightAnswer {
  unsigned status;
  HeaderList headers;
  std::string body;  // text/plain when not empty
};

/// 200 with the allow headers; 400 when the method asked for is not a standard one
/// or the header list is not a list of header names.
PreflightAnswer answer_preflight(const CorsRequest& req);

/// Adds the headers of an ordinary response: Vary always, the origin, credentials
/// and the exposed header names when the request carried an Origin.
void add_cors_headers(const CorsRequest& req, HeaderList& headers);

/// The Vary value the policy adds (also merged into a Vary already present).
inline constexpr std::string_view kCorsVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

}  // namespace valdrin::serve
