// The web server: the listener hands each connection to one of the worker threads, whose
// HTTP session answers what WebApp decides; a GET /ws goes on, on the same worker, as an
// echo connection (ws/echo_session), while the echo route holds less than its share of
// the listener's slots.
#include <utility>

#include "serve/http_server.hpp"

#include "main/app_log.hpp"
#include "main/log_throttle.hpp"
#include "platform/listening_socket.hpp"
#include "serve/port_probe.hpp"
#include "serve/web_app.hpp"
#include "ws/echo_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <netinet/tcp.h>
#include <sys/sendfile.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace valdrin::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 8 * 1024;
// No route takes a body; the limit only bounds what a refused request may send.
constexpr std::size_t kBodyLimit = 64 * 1024;

struct Worker {
  // The reactor (epoll, its wake-up eventfd, a timerfd) is made here, at start, rather
  // than by the first connection handed to this worker: when descriptors run out, that
  // would throw from the worker's run loop.
  Worker() { asio::steady_timer reactor_now(ctx); }
  asio::io_context ctx{1};
  std::optional<WebApp> app;
};

struct Server {
  explicit Server(unsigned n, HttpServerOptions opts) : options(opts) {
    for (unsigned i = 0; i < n; ++i) workers.push_back(std::make_unique<Worker>());
  }
  HttpServerOptions options;
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<tcp::acceptor> acceptor;
  platform::ListenerSlots slots;
  // The echo route may hold half of the slots: the pages and /api/health keep the rest,
  // whatever number of echo connections clients hold open.
  platform::SlotShare echo_slots;
  std::size_t next = 0;  // touched only by the accept loop
};

std::optional<std::string_view> field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

WebRequest web_request(const http::request<http::string_body>& req) {
  WebRequest w;
  w.method = std::string_view(req.method_string().data(), req.method_string().size());
  w.target = std::string_view(req.target().data(), req.target().size());
  w.conditions.if_match = field(req, http::field::if_match);
  w.conditions.if_none_match = field(req, http::field::if_none_match);
  w.conditions.if_modified_since = field(req, http::field::if_modified_since);
  w.conditions.if_unmodified_since = field(req, http::field::if_unmodified_since);
  w.conditions.range = field(req, http::field::range);
  w.conditions.if_range = field(req, http::field::if_range);
  w.origin = field(req, http::field::origin);
  w.cors_request_method = field(req, http::field::access_control_request_method);
  w.cors_request_headers = field(req, http::field::access_control_request_headers);
  return w;
}

bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Waits until the socket can take more bytes, or the write time-out passes.
asio::awaitable<bool> wait_writable(tcp::socket& sock, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(sock.get_executor(), timeout);
  auto result = co_await (sock.async_wait(tcp::socket::wait_write, kUse) || timer.async_wait(kUse));
  if (result.index() != 0) co_return false;
  co_return !std::get<0>(std::get<0>(result));
}

// The file straight from the page cache to the socket.
asio::awaitable<bool> send_file(tcp::socket& sock, const FileSlice& file, std::chrono::milliseconds timeout) {
  off_t offset = static_cast<off_t>(file.offset);
  std::uint64_t remaining = file.length;
  sock.native_non_blocking(true);
  while (remaining > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const ssize_t n = ::sendfile(sock.native_handle(), file.fd.get(), &offset, chunk);
    if (n > 0) {
      remaining -= static_cast<std::uint64_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!co_await wait_writable(sock, timeout)) co_return false;
    } else if (!(n < 0 && errno == EINTR)) {
      co_return false;  // an error, or the file shrank under us: the length can no longer be kept
    }
  }
  co_return true;
}

void set_cork(tcp::socket& sock, bool on) {
  const int v = on ? 1 : 0;
  ::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

// Sends one answer; false when the connection must end.
asio::awaitable<bool> send_reply(beast::tcp_stream& stream, WebReply& reply, unsigned version, bool keep_alive,
                                 const HttpServerOptions& opts) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  for (const auto& [name, value] : reply.headers) res.insert(name, value);
  res.keep_alive(keep_alive);
  if (status_has_body(reply.status)) res.content_length(reply.content_length());
  const bool file_body = reply.file && !reply.head && reply.file->length > 0;
  if (!reply.head && !reply.file) res.body() = std::move(reply.body);

  stream.expires_after(opts.write_timeout);
  if (!file_body) {
    http::response_serializer<http::string_body> sr{res};
    auto [ec, n] = reply.head ? co_await http::async_write_header(stream, sr, kUse) : co_await http::async_write(stream, sr, kUse);
    co_return !ec;
  }
  // Header and the first file bytes leave in full packets.
  set_cork(stream.socket(), true);
  http::response_serializer<http::string_body> sr{res};
  auto [ec, n] = co_await http::async_write_header(stream, sr, kUse);
  if (ec) co_return false;
  stream.expires_never();
  const bool ok = co_await send_file(stream.socket(), *reply.file, opts.write_timeout);
  set_cork(stream.socket(), false);
  co_return ok;
}

// A refused request: the status, a short text, and the connection closes.
asio::awaitable<void> send_refusal(beast::tcp_stream& stream, http::status status, const HttpServerOptions& opts) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(http::obsolete_reason(status));
  res.keep_alive(false);
  res.prepare_payload();
  stream.expires_after(opts.write_timeout);
  co_await http::async_write(stream, res, kUse);
}

asio::awaitable<void> http_session(beast::tcp_stream stream, platform::ConnectionSlot& slot, Worker& worker,
                                   platform::SlotShare& echo_slots, const HttpServerOptions& opts) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(opts.request_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
    if (ec == http::error::header_limit) {
      co_await send_refusal(stream, http::status::request_header_fields_too_large, opts);
      break;
    }
    if (ec == http::error::body_limit) {
      co_await send_refusal(stream, http::status::payload_too_large, opts);
      break;
    }
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == http::error::partial_message)
      break;
    if (ec) {
      co_await send_refusal(stream, http::status::bad_request, opts);
      break;
    }
    auto req = parser.release();
    WebReply reply = worker.app->handle(web_request(req));
    if (reply.websocket) {
      if (!slot.try_join(echo_slots)) {
        co_await send_refusal(stream, http::status::service_unavailable, opts);
        break;
      }
      // The echo connection goes on by itself, on this worker.
      const auto pending = buffer.cdata();
      ws::start_echo_session(stream.release_socket(), std::move(slot), ws::UpgradeHttpRequest(std::move(req.base())),
                             std::string(static_cast<const char*>(pending.data()), pending.size()),
                             std::move(reply.headers), opts.echo);
      co_return;
    }
    const bool keep_alive = req.keep_alive();
    if (!co_await send_reply(stream, reply, req.version(), keep_alive, opts) || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// The slot is held until the connection ends, the echo route's included.
asio::awaitable<void> connection(tcp::socket sock, platform::ConnectionSlot slot, Worker& worker,
                                 std::shared_ptr<Server> server) {
  try {
    co_await http_session(beast::tcp_stream(std::move(sock)), slot, worker, server->echo_slots, server->options);
  } catch (const std::exception&) {
    // One connection's failure (out of memory and the like) ends only it.
  }
}

bool is_out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server) {
  auto& acceptor = *server->acceptor;
  // One line a minute and a count while the shortage lasts (it may come and go).
  ThrottledLog accept_log(app_log::get("valdrin::serve"), "accept errors", 1, acceptor.get_executor(),
                          std::chrono::minutes(1));
  for (;;) {
    Worker& worker = *server->workers[server->next++ % server->workers.size()];
    auto [ec, sock, slot] = co_await platform::accept_connection(acceptor, worker.ctx.get_executor(), server->slots);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors or a connection that died in the queue: pause, go on. The
      // connection waits in the queue meanwhile.
      if (is_out_of_descriptors(ec)) {
        accept_log.error("accept error: " + ec.message() + "; new connections wait until descriptors are free");
      }
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kUse);
      continue;
    }
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(worker.ctx, connection(std::move(sock), std::move(slot), worker, server), asio::detached);
  }
}

// A handler that throws ends only itself: the worker goes on with the others.
void run_until_stopped(asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      static auto* failures = new ThrottledLog(app_log::get("valdrin::serve"), "worker failures", 5, ctx.get_executor());
      failures->error(std::string("web server worker: ") + e.what());
    }
  }
}

}  // namespace

StartResult start_http_server(const std::filesystem::path& base_dir, const std::string& host, std::uint16_t port,
                              const HttpServerOptions& options) {
  unsigned n = options.workers;
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 2;
  auto bind_error = [&](const beast::error_code& ec) {
    return "bind " + host + ":" + std::to_string(port) + " failed: " + ec.message();
  };
  std::shared_ptr<Server> server;
  try {
    server = std::make_shared<Server>(n, options);
  } catch (const boost::system::system_error& e) {
    return bind_error(e.code());
  }
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return bind_error(ec);
  tcp::acceptor acceptor(server->workers[0]->ctx);
  const tcp::endpoint endpoint(address, port);
  ec = platform::open_listener(acceptor, endpoint, 1024);
  if (ec) return bind_error(ec);
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();
  if (ec) return bind_error(ec);
  server->acceptor.emplace(std::move(acceptor));

  asio::co_spawn(server->workers[0]->ctx, accept_loop(server), asio::detached);
  for (auto& w : server->workers) {
    // Each worker builds its own application on its own thread, then serves; the
    // threads hold the server and run until the process ends.
    std::thread([server, worker = w.get(), base_dir] {
      worker->app.emplace(build_app(base_dir));
      auto guard = asio::make_work_guard(worker->ctx);
      run_until_stopped(worker->ctx);
    }).detach();
  }

  for (int i = 0; i < kReadyProbeTries; ++i) {
    if (is_port_alive(bound)) return bound;
    std::this_thread::sleep_for(kReadyProbeInterval);
  }
  return "server not ready on " + host + ":" + std::to_string(bound);
}

}  // namespace valdrin::serve
