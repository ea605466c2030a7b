/*
 * Routes one request. A CORS preflight is answered by the CORS module alone; otherwise the path
 * picks health, the WebSocket hand-off or the static files. Every reply then gets a Date header,
 * non-preflight replies get the CORS headers, and `head` is set for HEAD so the sender keeps the
 * headers and drops the body.
 */
#include "serve/web_app.hpp"

#include "serve/http_date.hpp"
#include "serve/request_path.hpp"

#include <ctime>

namespace valdrin::serve {

namespace {

// The Date header changes once a second; each worker thread keeps its own copy.
const std::string& date_now() {
  // `last` starts at 0, so the first call on each thread formats the current time.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    text = format_http_date(now);
  }
  return text;
}

}  // namespace

WebReply health() {
  WebReply r;
  r.status = 200;
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = "ok";
  return r;
}

WebReply WebApp::handle(const WebRequest& req) const {
  const CorsRequest cors{req.method, req.origin, req.cors_request_method, req.cors_request_headers};
  WebReply reply;
  if (is_preflight(cors)) {
    auto pre = answer_preflight(cors);
    reply.status = pre.status;
    reply.headers = std::move(pre.headers);
    if (!pre.body.empty()) {
      reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      reply.body = std::move(pre.body);
    }
  } else {
    const auto path = target_path(req.target);
    // Only GET matches here, so a HEAD to /api/health or /ws falls through to the static files.
    if (path == "/api/health" && req.method == "GET") {
      reply = health();
    } else if (path == "/ws" && req.method == "GET") {
      reply.websocket = true;
    } else {
      reply = files_.serve(StaticRequest{req.method, path, req.conditions});
    }
  }
  reply.headers.emplace_back("Date", date_now());
  // A preflight reply carries only the headers that answer_preflight gave it.
  if (!is_preflight(cors)) add_cors_headers(cors, reply.headers);
  reply.head = req.method == "HEAD";
  return reply;
}

}  // namespace valdrin::serve
