#pragma once
// A tree that stands in for /proc when the program looks for a port's holders: fake
// processes whose descriptors are links to real nodes. A gate makes the look-up wait on
// purpose: the pseudo-terminal multiplexer's descriptor whose fdinfo is a FIFO, which a
// look-up for a pseudo-terminal reads and which blocks until the test opens it.
#include "platform/holder_watch.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace valdrin::test {

class FakeProc {
 public:
  FakeProc() = default;
  FakeProc(const FakeProc&) = delete;
  FakeProc& operator=(const FakeProc&) = delete;
  ~FakeProc() { open_gate(std::chrono::milliseconds(0)); }

  const std::filesystem::path& root() const { return dir_.path(); }

  /// Process pid has descriptor fd open on target.
  void hold(int pid, int fd, const std::filesystem::path& target) {
    const auto fds = dir_ / std::to_string(pid) / "fd";
    std::filesystem::create_directories(fds);
    std::filesystem::create_symlink(target, fds / std::to_string(fd));
  }
  void drop(int pid) { std::filesystem::remove_all(dir_ / std::to_string(pid)); }

  /// A process with a master descriptor whose fdinfo a look-up waits on, until
  /// open_gate(). One gate a tree.
  void add_gate(int pid) {
    hold(pid, 0, "/dev/ptmx");
    const auto info = dir_ / std::to_string(pid) / "fdinfo";
    std::filesystem::create_directories(info);
    gate_ = info / "0";
    if (::mkfifo(gate_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    gate_fifo_ = ::open(gate_.c_str(), O_PATH | O_CLOEXEC);
  }

  /// Lets a look-up that waits at the gate go on, and every later one pass. `wait`
  /// covers one caught between finding the FIFO and waiting in its opening. The master
  /// is of no port of the tests.
  void open_gate(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
    if (gate_fifo_ < 0) return;
    const std::string text = "tty-index:\t99999\n";
    const auto file = gate_.string() + ".file";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    std::error_code ignored;  // also called from the destructor: never throws
    std::filesystem::rename(file, gate_, ignored);  // later look-ups read a plain file
    const std::string fifo = "/proc/self/fd/" + std::to_string(gate_fifo_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Succeeds once a reader waits in its opening of the FIFO.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(gate_fifo_);
    gate_fifo_ = -1;
  }

 private:
  TempDir dir_{"valdrin-fake-proc"};
  std::filesystem::path gate_;
  int gate_fifo_ = -1;
};

/// The process's own holder watch looks under root while this lives.
class ScopedProcRoot {
 public:
  explicit ScopedProcRoot(const std::filesystem::path& root) { platform::holder_watch().set_proc_root(root); }
  ~ScopedProcRoot() { platform::holder_watch().set_proc_root("/proc"); }
  ScopedProcRoot(const ScopedProcRoot&) = delete;
  ScopedProcRoot& operator=(const ScopedProcRoot&) = delete;
};

}  // namespace valdrin::test
