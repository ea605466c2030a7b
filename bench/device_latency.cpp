// Device-to-client latency: a fake device writes FDS time records into a pty at 50 a
// second while S WebSocket clients on 127.0.0.1 read the program's own hub WebSocket
// server; prints the latency from the write into the pty to receipt by each client
// (p50, p99, max), and the running-time ticker's deviation from its 10 ms schedule as
// the clients see it.
//
//   bench_device_latency [clients=100] [records=500] [client_threads=4]
//
// The run time carries what the program runs on it (hub server on a free port, trigger
// listener, event recorder, the real connector's reader and ticker) plus one in-process
// hub receiver: its row shows how much of the latency is the pty and the reader, and
// how much the WebSocket fan-out. The clients are Beast WebSocket clients on threads of
// their own, so that they never take the server's run time; with fewer than four
// threads, their own reading shows in the figures (each takes about 15 us a message).
#include "../tests/support/pty_pair.hpp"
#include "device/connector.hpp"
#include "fdsbin/frame_envelope.hpp"
#include "main/event_recorder.hpp"
#include "main/hub.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "main/trigger_listener.hpp"
#include "platform/serial_port.hpp"
#include "ws/ws_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

using namespace valdrin;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kFdsEpochMs = 978'307'200'000;
constexpr std::uint16_t kDay = 9131;
constexpr std::int64_t kTickPeriodNs = 10'000'000;

/// Time record number i: seconds = i, so the pulse's timeTicks names the record.
fdsbin::Bytes time_record(std::uint32_t i) {
  std::uint8_t p[19] = {0x81, 0};
  std::memcpy(p + 2, &i, 4);  // little-endian on this machine
  p[6] = kDay & 0xFF;
  p[7] = kDay >> 8;
  p[10] = 0xA5;
  p[11] = 3;
  p[17] = 1;
  p[18] = 0xBD;
  return fdsbin::encode_frame(0x00, 0x00, fdsbin::ByteView(p, sizeof p));
}

Clock::time_point g_origin;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_origin).count(); }

/// When one receiver got each record's pulse and each running-time text.
struct Receipts {
  std::vector<std::int64_t> pulse_ns;  // by record number; -1 when never received
  std::vector<std::int64_t> tick_ns;   // in order of receipt

  explicit Receipts(std::uint32_t records) : pulse_ns(records, -1) { tick_ns.reserve(records * 4 + 1000); }

  void note(std::string_view text, std::int64_t at) {
    if (text.starts_with(R"({"type":"runningTime",)")) {
      tick_ns.push_back(at);
      return;
    }
    if (!text.starts_with(R"({"type":"pulse",)")) return;
    const auto key = text.find(R"("timeTicks":)");
    if (key == std::string_view::npos) return;
    std::uint64_t ticks = 0;
    for (auto i = key + 12; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ticks = ticks * 10 + (text[i] - '0');
    const std::uint64_t record = (ticks - kFdsEpochMs - kDay * 86'400'000ull) / 1000;
    if (record < pulse_ns.size()) pulse_ns[record] = at;
  }
};

/// One hub client: reads every text until the connection ends.
class WsClient {
 public:
  WsClient(asio::io_context& ioc, std::uint32_t records) : ws_(ioc), receipts_(records) {}

  void connect(std::uint16_t port) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
  }

  void start_reading() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      const auto at = now_ns();
      if (ec) {
        closed_ = true;
        return;
      }
      const auto data = buffer_.cdata();
      receipts_.note(std::string_view(static_cast<const char*>(data.data()), data.size()), at);
      buffer_.consume(buffer_.size());
      start_reading();
    });
  }

  const Receipts& receipts() const { return receipts_; }
  bool closed() const { return closed_; }

 private:
  beast::websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  Receipts receipts_;
  bool closed_ = false;
};

/// One client thread: its own io_context, with the clients dealt to it.
struct ClientThread {
  asio::io_context ioc{1};
  std::thread thread;
  clockid_t cpu_clock{};
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Latency {
  std::vector<double> us;
  std::size_t missing = 0;
};

void add_latencies(Latency& out, const Receipts& r, const std::vector<std::int64_t>& written) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (r.pulse_ns[i] < 0) ++out.missing;
    else out.us.push_back(static_cast<double>(r.pulse_ns[i] - written[i]) / 1000.0);
  }
}

// The k-th running-time text is due k periods after the first; the receiver's best
// offset stands for the schedule, every other tick's delay past it is its jitter.
void add_jitter(std::vector<double>& out, const Receipts& r) {
  std::int64_t best = INT64_MAX;
  const auto& t = r.tick_ns;
  for (std::size_t k = 0; k < t.size(); ++k) best = std::min(best, t[k] - static_cast<std::int64_t>(k) * kTickPeriodNs);
  for (std::size_t k = 0; k < t.size(); ++k)
    out.push_back(static_cast<double>(t[k] - static_cast<std::int64_t>(k) * kTickPeriodNs - best) / 1000.0);
}

// The same running-time text at a client and at the in-process receiver: what the
// WebSocket hop adds.
void add_hop(std::vector<double>& out, const Receipts& client, const Receipts& in_process) {
  const auto n = std::min(client.tick_ns.size(), in_process.tick_ns.size());
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<double>(client.tick_ns[k] - in_process.tick_ns[k]) / 1000.0);
}

void print_row(const char* what, const std::vector<double>& us, const char* tail) {
  std::printf("  %-34s p50=%5.0f us  p99=%5.0f us  max=%6.0f us  %s\n", what, percentile(us, 0.50),
              percentile(us, 0.99), percentile(us, 1.0), tail);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::uint32_t records = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 500;
  const std::size_t client_threads = std::max<std::size_t>(1, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4);
  const auto period = std::chrono::milliseconds(20);  // 50 records a second
  g_origin = Clock::now();

  std::optional<test::PtyPair> pty(std::in_place);
  const auto dir = std::filesystem::temp_directory_path() / ("valdrin-bench-device-" + std::to_string(::getpid()));
  auto hub = std::make_shared<WsHub>();
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir / "valdrin"));
  SerialState state;
  Runtime& rt = task_runtime();

  // What the program runs on its run time, the hub server on a free port of 127.0.0.1.
  std::atomic<int> port{-1};
  ws::ServerConfig config;
  config.address = asio::ip::make_address("127.0.0.1");
  config.port = 0;
  config.sessions = rt.executor();
  config.on_bound = [&](std::uint16_t p) { port = p; };
  auto server = rt.spawn([hub, config] { return ws::serve_hub_ws(hub, config); });
  rt.spawn([hub, shared] { return run_trigger_listener(hub, shared); });
  rt.spawn([hub, shared] { return run_event_recorder(hub, shared); });

  Receipts probe(records);
  std::atomic<bool> probe_ready{false};
  std::uint64_t probe_lagged = 0;
  auto probe_task = rt.spawn([&]() -> asio::awaitable<void> {
    auto rx = hub->subscribe();
    probe_ready = true;
    for (;;) {
      auto r = co_await rx.receive();
      const auto at = now_ns();
      if (auto* text = std::get_if<HubText>(&r)) probe.note(**text, at);
      else if (auto* lag = std::get_if<HubLagged>(&r)) probe_lagged += lag->missed;
      else if (std::holds_alternative<HubClosed>(r)) co_return;
    }
  });
  while ((port < 0 && !server.finished()) || !probe_ready || hub->receiver_count() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (port <= 0) {
    std::fprintf(stderr, "bench_device_latency: the hub server did not start\n");
    return 1;
  }
  const std::size_t base_receivers = hub->receiver_count();

  std::vector<ClientThread> threads(client_threads);
  std::vector<std::unique_ptr<WsClient>> ws_clients;
  for (std::size_t s = 0; s < clients; ++s) {
    ws_clients.push_back(std::make_unique<WsClient>(threads[s % client_threads].ioc, records));
    ws_clients.back()->connect(static_cast<std::uint16_t>(port));
    ws_clients.back()->start_reading();
  }
  while (hub->receiver_count() < base_receivers + clients) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto& t : threads) {
    t.thread = std::thread([&ioc = t.ioc] { ioc.run(); });
    ::pthread_getcpuclockid(t.thread.native_handle(), &t.cpu_clock);
  }

  device::start_connector(rt, hub, shared, state, pty->dev(), std::nullopt);
  auto dev = platform::SerialPort::open(pty->peer(), device::DEVICE_BAUD, std::chrono::milliseconds(50));
  std::atomic<bool> done{false};
  std::thread drain([&] {  // the device takes the parameter requests sent back to it
    std::uint8_t buf[256];
    while (!done)
      try {
        dev.read(buf);
      } catch (const platform::SerialError&) {
      }
  });

  auto clients_cpu = [&] {
    double sum = 0;
    for (auto& t : threads) sum += cpu_seconds(t.cpu_clock);
    return sum;
  };
  std::vector<std::int64_t> written(records);
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double clients_cpu0 = clients_cpu();
  const auto start = Clock::now();
  auto next = start;
  for (std::uint32_t i = 0; i < records; ++i) {
    std::this_thread::sleep_until(next);
    const auto frame = time_record(i);
    written[i] = now_ns();
    dev.write_all(frame);
    next += period;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double cpu_of_clients = clients_cpu() - clients_cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  {
    std::lock_guard lock(shared->mutex);
    device::stop_connector_tasks(shared->data);
  }
  done = true;
  drain.join();
  probe_task.abort();
  while (!probe_task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto& t : threads) {  // join() also makes the clients' receipts visible here
    t.ioc.stop();
    t.thread.join();
  }

  Latency probe_latency, ws_latency;
  add_latencies(probe_latency, probe, written);
  std::vector<double> probe_jitter, ws_jitter, first_client_jitter, ws_hop;
  add_jitter(probe_jitter, probe);
  std::size_t closed = 0;
  for (const auto& c : ws_clients) {
    add_latencies(ws_latency, c->receipts(), written);
    add_jitter(ws_jitter, c->receipts());
    add_hop(ws_hop, c->receipts(), probe);
    closed += c->closed();
  }
  if (!ws_clients.empty()) add_jitter(first_client_jitter, ws_clients.front()->receipts());

  char tail[128];
  std::printf("device_latency: S=%zu WebSocket clients on 127.0.0.1:%d (%zu client threads), %u time records at 50/s\n",
              clients, port.load(), client_threads, records);
  std::printf("  target: p99 latency < 2000 us, ticker jitter p99 < 2000 us\n");
  std::snprintf(tail, sizeof tail, "samples=%zu missing=%zu lagged=%llu", probe_latency.us.size(),
                probe_latency.missing, static_cast<unsigned long long>(probe_lagged));
  print_row("pty write -> in-process receiver:", probe_latency.us, tail);
  std::snprintf(tail, sizeof tail, "samples=%zu missing=%zu closed=%zu", ws_latency.us.size(), ws_latency.missing,
                closed);
  print_row("pty write -> WebSocket client:", ws_latency.us, tail);
  std::snprintf(tail, sizeof tail, "ticks=%zu", ws_hop.size());
  print_row("in-process -> WebSocket (ticker):", ws_hop, tail);
  std::snprintf(tail, sizeof tail, "ticks=%zu", probe.tick_ns.size());
  print_row("ticker, in-process receiver:", probe_jitter, tail);
  std::snprintf(tail, sizeof tail, "ticks=%zu",
                ws_clients.empty() ? std::size_t{0} : ws_clients.front()->receipts().tick_ns.size());
  print_row("ticker, first WebSocket client:", first_client_jitter, tail);
  std::snprintf(tail, sizeof tail, "ticks=%zu", ws_jitter.size());
  print_row("ticker, all WebSocket clients:", ws_jitter, tail);
  std::printf("  process CPU: %.1f %% of one core (client threads %.1f %%)\n", 100.0 * cpu / wall,
              100.0 * cpu_of_clients / wall);
  std::fflush(stdout);

  // Leave without running the tasks' destructors, as the program does at its end.
  pty.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::_Exit(0);
}
