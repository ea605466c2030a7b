// Cost of telling whether a port is held: the listing's probe looks through every
// process's descriptors in /proc (as fuser does) before it opens anything, so its time
// grows with the machine's process and descriptor count, not with the port.
//
// Usage: bench_port_probe [port]. Without a port, a socat pseudo-terminal stands in.
#include "platform/port_holders.hpp"
#include "platform/serial_port.hpp"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

int count_entries(const std::string& dir, bool pids_only) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (pids_only && !(e->d_name[0] >= '0' && e->d_name[0] <= '9')) continue;
      ++n;
    }
    ::closedir(d);
  }
  return n;
}

template <typename F>
double mean_ms(int rounds, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "";
  pid_t socat = -1;
  std::string dir;
  if (port.empty()) {
    char tmpl[] = "/tmp/valdrin-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    port = dir + "/dev";
    std::string a = "pty,raw,echo=0,link=" + port, b = "pty,raw,echo=0,link=" + dir + "/peer";
    char* args[] = {const_cast<char*>("socat"), a.data(), b.data(), nullptr};
    if (::posix_spawnp(&socat, "socat", nullptr, nullptr, args, environ) != 0) return 1;
    while (!std::filesystem::exists(port)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  int processes = count_entries("/proc", true), descriptors = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') descriptors += count_entries(std::string("/proc/") + e->d_name + "/fd", false);
    ::closedir(d);
  }
  constexpr int kRounds = 200;
  const double scan = mean_ms(kRounds, [&] { (void)valdrin::platform::other_port_holders(port); });
  const double probe = mean_ms(kRounds, [&] { (void)valdrin::platform::SerialPort::probe(port); });
  std::printf("processes %d, descriptors %d\n", processes, descriptors);
  std::printf("holder scan of /proc: %.2f ms per port\n", scan);
  std::printf("listing probe (scan, open, flock, close): %.2f ms per port\n", probe);

  if (socat > 0) {
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
