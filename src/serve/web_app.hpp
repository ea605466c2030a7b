#pragma once
// The application each HTTP worker runs: the CORS policy around three routes, in
// match order: GET /api/health, GET /ws (echo WebSocket) and the static-file
// service at "/". No default handler: the static service answers every other path.
#include "serve/cors.hpp"
#include "serve/file_conditions.hpp"
#include "serve/static_files.hpp"
#include "serve/web_reply.hpp"

#include <filesystem>
#include <string_view>

namespace valdrin::serve {

/// What the application reads from a request; views into the request, valid while
/// it is handled.
struct WebRequest {
  std::string_view method;
  std::string_view target;
  ConditionalHeaders conditions;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> cors_request_method;
  std::optional<std::string_view> cors_request_headers;
};

class WebApp {
 public:
  explicit WebApp(const std::filesystem::path& base_dir) : files_(base_dir) {}

  /// The answer, with the CORS headers and a Date. A GET /ws comes back with
  /// `websocket` set: the caller performs the handshake.
  WebReply handle(const WebRequest& req) const;

  const StaticFiles& files() const { return files_; }

 private:
  StaticFiles files_;
};

/// The per-worker application factory: one WebApp for the given base folder.
inline WebApp build_app(const std::filesystem::path& base_dir) { return WebApp(base_dir); }

/// GET /api/health: 200, Cache-Control "no-store", body "ok", no Content-Type.
WebReply health();

}  // namespace valdrin::serve
