// Benchmark of the hub WebSocket server; bench/hub_ws.py drives it.
//
//   bench_hub_ws serve [--threads N]
//     The hub server as the program runs it (hub, WebSocket server, trigger listener,
//     event recorder) on 127.0.0.1 and a free port (--threads: on a run time of N threads with N
//     strands instead of the program's, for comparisons). Prints ["ready",port]; ends at
//     the end of standard input.
//
//   bench_hub_ws load --port P --clients S --server-pid PID [--seconds T] [--rate R]
//                     [--burst B] [--burst-every-ms M] [--size BYTES]
//     S reading clients and one publisher on loopback. The publisher sends R texts a
//     second plus a burst of B texts every M ms, each stamped with the monotonic clock
//     when written; every client notes publish-to-receipt latency. Prints one JSON
//     line: latency p50/p99/max, the server's CPU time per delivered message (summed
//     over its threads) and its peak RSS.
#include "main/app_log.hpp"
#include "main/event_recorder.hpp"
#include "main/runtime.hpp"
#include "main/shared.hpp"
#include "main/trigger_listener.hpp"
#include "ws/ws_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// Both the stamp written into each text and the receipt time in run_reader come from this clock in
// the same process, so their difference is a latency.
std::uint64_t mono_ns() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// Called right after a failed system call, so errno still holds that call's error; prints the step
// and the error text and exits with status 1.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench_hub_ws: " << what << ": " << std::strerror(errno) << "\n";
  std::exit(1);
}

// ---- serve ----

int serve(int argc, char** argv) {
  using namespace valdrin;
  // --threads N: a run time of N threads instead of the program's (for comparisons).
  unsigned threads = 0;
  // Options are read in pairs from argv[2]; unknown flags are skipped, and a flag with no value
  // after it is ignored.
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--threads") threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
  // own is never freed: serve ends with _Exit, which runs no destructors.
  Runtime* own = threads ? new Runtime(threads) : nullptr;
  Runtime& rt = own ? *own : task_runtime();
  const auto dir = std::filesystem::temp_directory_path() / ("valdrin-bench-hubws-" + std::to_string(::getpid()));
  auto hub = std::make_shared<WsHub>();
  auto shared = std::make_shared<SharedState>(Shared::make_for(dir / "valdrin"));
  std::atomic<int> port{-1};
  ws::ServerConfig config;
  config.address = asio::ip::make_address("127.0.0.1");
  config.port = 0;
  config.sessions = rt.executor();
  // Set only with --threads; otherwise the config keeps its own strand count.
  if (threads) config.session_strands = threads;
  config.on_bound = [&](std::uint16_t p) { port = p; };
  rt.spawn([hub, config] { return ws::serve_hub_ws(hub, config); });
  rt.spawn([hub, shared] { return run_trigger_listener(hub, shared); });
  rt.spawn([hub, shared] { return run_event_recorder(hub, shared); });
  while (port < 0 || hub->receiver_count() < 2) std::this_thread::sleep_for(milliseconds(2));
  // Printed only once the wait above has seen the bound port and two hub receivers; endl flushes,
  // so a driver reading the pipe gets the line at once.
  std::cout << "[\"ready\"," << port << "]" << std::endl;
  std::string line;
  // Blocks until standard input ends; closing it is how the driver stops the server.
  while (std::getline(std::cin, line)) {
  }
  std::filesystem::remove_all(dir);
  // Leaves without running the destructors of the tasks still running on the run time.
  std::_Exit(0);
}

// ---- load ----

int connect_upgraded(int port) {
  // A blocking socket with the upgrade done by hand; the reply is read a byte at a time and stops
  // exactly at the blank line, so any frame that follows stays in the socket for run_reader.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) die("connect");
  // Without this, Nagle's algorithm could hold back small frames and add delay to the figures.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) die("send handshake");
  std::string head;
  char c;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (::recv(fd, &c, 1, 0) != 1) die("handshake");
    head.push_back(c);
  }
  // rfind at position 0 is a prefix test on the status line; the reply's other headers are not
  // checked.
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    std::cerr << "bench_hub_ws: upgrade refused: " << head << "\n";
    std::exit(1);
  }
  return fd;
}

// One connection; buf holds bytes received but not yet parsed into whole frames.
struct Conn {
  int fd;
  bool measured;  // the publisher's own echoes are counted, not timed
  std::string buf;
  std::uint64_t received = 0;
  bool closed = false;
};

// One per reader thread with its own connections and latency list, so latencies_ns needs no lock;
// the atomics are read from the load thread.
struct Reader {
  std::vector<Conn*> conns;
  std::vector<std::uint64_t> latencies_ns;
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> last_seq_seen{0};
};

// Server frames are unmasked: opcode, length, payload.
void parse_frames(Conn& c, Reader& r, std::uint64_t now) {
  // Takes whole frames from the front of buf and leaves a partial tail for the next recv; e.g. a
  // 300-byte text arrives as 0x81 0x7E 0x01 0x2C and its payload, 304 bytes in all.
  std::size_t pos = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(c.buf.data());
  const std::size_t n = c.buf.size();
  for (;;) {
    if (n - pos < 2) break;
    const unsigned op = p[pos] & 0x0F;
    std::uint64_t len = p[pos + 1] & 0x7F;
    std::size_t hdr = 2;
    if (len == 126) {
      if (n - pos < 4) break;
      len = (std::uint64_t{p[pos + 2]} << 8) | p[pos + 3];
      hdr = 4;
    } else if (len == 127) {
      if (n - pos < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[pos + 2 + i];
      hdr = 10;
    }
    // The frame is not all here yet: stop, and the tail stays in buf.
    if (n - pos < hdr + len) break;
    const std::string_view payload(c.buf.data() + pos + hdr, len);
    pos += hdr + len;
    // A close frame marks the connection but parsing goes on with any bytes after it.
    if (op == 0x8) {
      c.closed = true;
      continue;
    }
    // Only text frames are counted; other opcodes are skipped.
    if (op != 0x1) continue;
    ++c.received;
    r.received.fetch_add(1, std::memory_order_relaxed);
    // Texts without a "t" field, such as the sync text, are counted but not timed.
    const auto t = payload.find("\"t\":");
    if (t == std::string_view::npos) continue;
    std::uint64_t stamp = 0;
    for (std::size_t i = t + 4; i < payload.size() && payload[i] >= '0' && payload[i] <= '9'; ++i)
      stamp = stamp * 10 + (payload[i] - '0');
    // Stamp 0 or a stamp later than now is not timed.
    if (c.measured && stamp && now >= stamp) r.latencies_ns.push_back(now - stamp);
    const auto s = payload.find("\"seq\":");
    if (s != std::string_view::npos) {
      std::uint64_t seq = 0;
      for (std::size_t i = s + 6; i < payload.size() && payload[i] >= '0' && payload[i] <= '9'; ++i)
        seq = seq * 10 + (payload[i] - '0');
      auto prev = r.last_seq_seen.load(std::memory_order_relaxed);
      // Keeps the highest seq this reader has seen; on failure compare_exchange_weak reloads prev
      // and the loop tries again.
      while (seq > prev && !r.last_seq_seen.compare_exchange_weak(prev, seq)) {
      }
    }
  }
  c.buf.erase(0, pos);
}

void run_reader(Reader& r, std::atomic<bool>& stop) {
  // Each Conn is registered with its pointer as the event data; epoll is level-triggered, so bytes
  // left after one recv are reported again on the next wait.
  const int ep = ::epoll_create1(0);
  for (auto* c : r.conns) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
  }
  epoll_event events[256];
  char chunk[65536];
  while (!stop.load(std::memory_order_relaxed)) {
    // The 50 ms timeout lets the loop see stop even when nothing arrives.
    const int k = ::epoll_wait(ep, events, 256, 50);
    // One timestamp per wakeup is used for every frame parsed in it.
    const auto now = mono_ns();
    for (int i = 0; i < k; ++i) {
      auto* c = static_cast<Conn*>(events[i].data.ptr);
      const ssize_t got = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) {
        // 0 means the peer closed; any error other than EAGAIN or EINTR also closes, and the fd
        // leaves epoll so it is not reported again; load closes it at the end.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          c->closed = true;
          ::epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
        }
        continue;
      }
      c->buf.append(chunk, static_cast<std::size_t>(got));
      parse_frames(*c, r, now);
    }
  }
  ::close(ep);
}

// A non-blocking send that waits up to 100 ms for the socket to become writable when it is full;
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
void send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
    } else {
      die("publish");
    }
  }
}

// RFC 6455 requires a client to mask its frames: FIN plus the text opcode, the length with the
// mask bit, and each byte XORed with the key; a 160-byte text gives 0x81 0xFE 0x00 0xA0, the key
// and the payload, 168 bytes.
std::string client_text_frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// About the size of a pulse or running-time message.
std::string bench_text(std::uint64_t seq, std::size_t size) {
  std::string t = R"({"type":"bench","payload":{"seq":)" + std::to_string(seq) + R"(,"t":)" + std::to_string(mono_ns()) +
                  R"(,"pad":")";
  if (t.size() + 3 < size) t.append(size - t.size() - 3, 'x');
  return t + "\"}}";
}

// Sums the first field of each thread's schedstat, its time on the CPU in nanoseconds, over the
// server's threads.
std::uint64_t server_cpu_ns(int pid) {
  std::uint64_t total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) die("open " + dir);
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    std::uint64_t run = 0;
    if (in >> run) total += run;
  }
  ::closedir(d);
  return total;
}

// VmHWM is the peak resident set in kB; stol skips the spaces before the number.
long peak_rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int load(int argc, char** argv) {
  int port = 0, clients = 10, pid = 0, rate = 100, burst = 10, burst_every_ms = 1000;
  double seconds = 10;
  std::size_t size = 160;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--port") port = std::stoi(v);
    else if (a == "--clients") clients = std::stoi(v);
    else if (a == "--server-pid") pid = std::stoi(v);
    else if (a == "--seconds") seconds = std::stod(v);
    else if (a == "--rate") rate = std::stoi(v);
    else if (a == "--burst") burst = std::stoi(v);
    else if (a == "--burst-every-ms") burst_every_ms = std::stoi(v);
    else if (a == "--size") size = std::stoul(v);
  }
  // Without a port there is nothing to connect to, and without a pid there is no CPU or RSS to
  // read.
  if (!port || !pid) {
    std::cerr << "load needs --port and --server-pid\n";
    return 2;
  }

  // One Conn per client plus the publisher at the end; the vector is sized once, so the pointers
  // the readers hold stay valid.
  std::vector<Conn> conns(static_cast<std::size_t>(clients) + 1);
  for (int i = 0; i < clients; ++i) conns[i] = Conn{connect_upgraded(port), true, {}, 0, false};
  Conn& publisher = conns.back();
  publisher = Conn{connect_upgraded(port), false, {}, 0, false};

  // At most four reader threads; connections are dealt in turn, the publisher included, so its
  // echoes are counted too.
  const unsigned reader_threads = std::min<unsigned>(4, static_cast<unsigned>(clients));
  std::vector<Reader> readers(reader_threads);
  for (std::size_t i = 0; i < conns.size(); ++i) readers[i % reader_threads].conns.push_back(&conns[i]);
  // Room for about 1.5 times the expected samples per reader, so that pushing a latency rarely
  // reallocates while timing.
  for (auto& r : readers) r.latencies_ns.reserve(static_cast<std::size_t>(rate * seconds * 1.5 * clients / reader_threads) + 1024);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& r : readers) threads.emplace_back([&r, &stop] { run_reader(r, stop); });

  auto total_received = [&] {
    std::uint64_t n = 0;
    for (auto& r : readers) n += r.received.load();
    return n;
  };
  // Every client is subscribed once it has received a text sent after its upgrade.
  auto wait_received = [&](std::uint64_t target, double limit_s) {
    const auto deadline = steady_clock::now() + duration<double>(limit_s);
    while (total_received() < target && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    return total_received() >= target;
  };
  // Each connection, the publisher included, must receive this one text before timing starts; its
  // receipt shows the connection is subscribed.
  send_all(publisher.fd, client_text_frame(R"({"type":"bench-sync"})"));
  if (!wait_received(conns.size(), 30)) {
    std::cerr << "bench_hub_ws: clients did not all receive the sync text\n";
    return 1;
  }
  // The sync receipts are taken as the baseline and its samples dropped, so only the timed texts
  // count.
  const std::uint64_t base_received = total_received();
  for (auto& r : readers) r.latencies_ns.clear();

  const std::uint64_t cpu0 = server_cpu_ns(pid);
  const auto start = steady_clock::now();
  std::uint64_t seq = 0;
  // With rate 100 a text goes out every 10 ms.
  const auto tick = nanoseconds(1'000'000'000 / rate);
  auto next_tick = start;
  // The first burst falls half a period in: with 1000 ms, bursts go out at 500 ms, 1500 ms, and so
  // on.
  auto next_burst = start + milliseconds(burst_every_ms / 2);
  const auto end = start + duration_cast<nanoseconds>(duration<double>(seconds));
  while (steady_clock::now() < end) {
    const auto now = steady_clock::now();
    if (now >= next_burst) {
      for (int i = 0; i < burst; ++i) send_all(publisher.fd, client_text_frame(bench_text(++seq, size)));
      next_burst += milliseconds(burst_every_ms);
    }
    if (now >= next_tick) {
      send_all(publisher.fd, client_text_frame(bench_text(++seq, size)));
      next_tick += tick;
    }
    // Sleeps until whichever of the steady text and the burst is due first.
    std::this_thread::sleep_until(std::min(next_tick, next_burst));
  }
  // Every text to every connection, publisher included: 1000 texts and 10 clients give 11000.
  const std::uint64_t expected = seq * conns.size();
  // Waits up to 10 s more for texts still on the way; complete is false if some never arrive.
  const bool complete = wait_received(base_received + expected, 10);
  // Read after that wait, so the server's work on the last texts is counted.
  const std::uint64_t cpu1 = server_cpu_ns(pid);
  stop = true;
  for (auto& t : threads) t.join();

  std::vector<std::uint64_t> all;
  for (auto& r : readers) all.insert(all.end(), r.latencies_ns.begin(), r.latencies_ns.end());
  std::sort(all.begin(), all.end());
  // Takes the sample at q times (n - 1), rounded down: with 1000 samples p99 is index 989.
  auto pct = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))] / 1000.0; };
  const std::uint64_t delivered = total_received() - base_received;
  int closed = 0;
  for (auto& c : conns) closed += c.closed;
  // CPU per delivery divides the server's time by every delivery, the publisher's echoes included.
  std::printf(
      "{\"clients\":%d,\"texts\":%llu,\"delivered\":%llu,\"expected\":%llu,\"complete\":%s,\"closed\":%d,"
      "\"p50_us\":%.1f,\"p99_us\":%.1f,\"max_us\":%.1f,\"cpu_ns_per_delivery\":%.1f,\"server_cpu_ms\":%.1f,"
      "\"peak_rss_kib\":%ld}\n",
      clients, static_cast<unsigned long long>(seq), static_cast<unsigned long long>(delivered),
      static_cast<unsigned long long>(expected), complete ? "true" : "false", closed, pct(0.5), pct(0.99), pct(1.0),
      delivered ? double(cpu1 - cpu0) / double(delivered) : 0.0, (cpu1 - cpu0) / 1e6, peak_rss_kib(pid));
  for (auto& c : conns) ::close(c.fd);
  return 0;
}

}  // namespace

// Dispatches on the first argument; any other mode prints the usage and returns 2.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve(argc, argv);
  if (mode == "load") return load(argc, argv);
  std::cerr << "usage: bench_hub_ws serve | load --port P --clients S --server-pid PID [...]\n";
  return 2;
}
