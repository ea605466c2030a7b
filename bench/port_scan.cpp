// What finding a port's holders costs with many open files on the machine: a port
// listing of many ports, and the display-panel batch that checks its one port before
// each write. Both look through every process's descriptors in /proc, so their time
// grows with the machine's open files.
//
// Usage: bench_port_scan [--files N] [--ports P] [--rounds R]
//   --files   open descriptors on the whole machine during the run (default 60000):
//             child processes of the bench hold what the machine lacks, on /dev/null
//   --ports   pseudo-terminals to list (default 66), made by the bench itself
//   --rounds  listings and panel batches measured after the first (default 10)
//
// Everything it makes (holder processes, terminals) ends with it, even when it is
// killed: the holders get SIGKILL when the bench dies.
#include "device/device_writes.hpp"
#include "device/port_listing.hpp"
#include "platform/holder_watch.hpp"
#include "platform/port_holders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int count_entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

/// Processes and open descriptors on the machine, as far as this user can see them.
std::pair<int, long> machine_descriptors() {
  int processes = 0;
  long descriptors = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      ++processes;
      descriptors += count_entries(std::string("/proc/") + e->d_name + "/fd");
    }
    ::closedir(d);
  }
  return {processes, descriptors};
}

/// A child that opens `count` descriptors of /dev/null and holds them until it is killed.
pid_t start_holder(long count) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1]) ::close(fd);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    long opened = 0;
    while (opened < count && ::open("/dev/null", O_RDONLY) >= 0) ++opened;
    (void)!::write(ready[1], &opened, sizeof opened);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  long opened = 0;
  if (pid < 0 || ::read(ready[0], &opened, sizeof opened) != sizeof opened) opened = -1;
  ::close(ready[0]);
  return opened < 0 ? -1 : pid;
}

struct Figures {
  double first = 0;
  std::vector<double> rest;
  double median() const {
    if (rest.empty()) return 0;
    auto v = rest;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double max() const { return rest.empty() ? 0 : *std::max_element(rest.begin(), rest.end()); }
};

template <typename F>
double time_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <typename F>
Figures measure(int rounds, F&& f) {
  Figures fig;
  fig.first = time_ms(f);
  for (int i = 0; i < rounds; ++i) fig.rest.push_back(time_ms(f));
  return fig;
}

void print(const char* what, const Figures& f) {
  std::printf("%-50s first %9.3f ms, then median %9.3f ms, max %9.3f ms\n", what, f.first, f.median(), f.max());
}

}  // namespace

int main(int argc, char** argv) {
  long files = 60000;
  int ports = 66, rounds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--files") files = value;
    else if (flag == "--ports") ports = static_cast<int>(value);
    else if (flag == "--rounds") rounds = static_cast<int>(value);
    else {
      std::fprintf(stderr, "usage: %s [--files N] [--ports P] [--rounds R]\n", argv[0]);
      return 2;
    }
  }

  // The ports: pseudo-terminals whose far ends the bench holds, as socat would.
  std::vector<int> masters;
  std::vector<valdrin::platform::PortInfo> infos;
  for (int i = 0; i < ports; ++i) {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
      std::perror("posix_openpt");
      return 1;
    }
    masters.push_back(m);
    infos.push_back({::ptsname(m), valdrin::platform::PortKind::Unknown, std::nullopt});
  }

  // The open files: holders top the machine up to the number asked for.
  std::vector<pid_t> holders;
  const long before = machine_descriptors().second;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const long per_holder = std::max<long>(1, static_cast<long>(std::min<rlim_t>(lim.rlim_max, 1 << 20)) - 16);
  for (long missing = files - before; missing > 0;) {
    const long n = std::min(missing, per_holder);
    const pid_t pid = start_holder(n);
    if (pid < 0) {
      std::fprintf(stderr, "a holder could not start\n");
      break;
    }
    holders.push_back(pid);
    missing -= n;
  }
  const auto [processes, descriptors] = machine_descriptors();
  std::printf("machine: %d processes, %ld open descriptors (%zu holder processes of the bench); %d ports\n",
              processes, descriptors, holders.size(), ports);

  const std::string panel_port = infos.front().name;
  const Figures listing = measure(rounds, [&] { (void)valdrin::device::label_ports(infos); });
  const Figures batch = measure(rounds * 5, [&] { valdrin::device::panel_write_frames(panel_port, 9600, "\x02" "1 12.34\r"); });
  const Figures scan = measure(rounds, [&] { (void)valdrin::platform::other_port_holders(panel_port); });
  const Figures check = measure(rounds * 5, [&] { (void)valdrin::platform::holder_watch().held({panel_port}); });
  // Another program opens and closes one of the ports before each listing: that port's
  // answer has to be looked up again.
  const std::string touched = infos.back().name;
  const Figures relisting = measure(rounds, [&] {
    ::close(::open(touched.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    (void)valdrin::device::label_ports(infos);
  });
  // The panel writes one batch to its port before each listing: another program's
  // opening may hide in the program's own, so that port is looked up again.
  const Figures after_batch = measure(rounds, [&] {
    valdrin::device::panel_write_frames(panel_port, 9600, "\x02" "1 12.34\r");
    (void)valdrin::device::label_ports(infos);
  });
  char what[64];
  std::snprintf(what, sizeof what, "listing of %d ports (labels, busy marks)", ports);
  print(what, listing);
  print("panel batch (holder check, open, write, close)", batch);
  print("full /proc scan for one port's holders", scan);
  print("holder check of the panel's port alone", check);
  print("listing after another opening of one port", relisting);
  print("listing after a panel batch to one port", after_batch);

  for (const pid_t pid : holders) ::kill(pid, SIGKILL);
  for (const pid_t pid : holders) ::waitpid(pid, nullptr, 0);
  for (const int m : masters) ::close(m);
  return 0;
}
