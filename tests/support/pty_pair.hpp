#pragma once
// A socat pseudo-terminal pair standing in for a serial cable: the program opens
// dev(), the fake device sits on peer(). kill() pulls the cable out.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Beside this file, for the benchmarks that include it by its path.
#include "temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace valdrin::test {

class PtyPair {
 public:
  PtyPair() {
    const std::string socat = socat_path();
    const std::string a = "pty,raw,echo=0,link=" + dev();
    const std::string b = "pty,raw,echo=0,link=" + peer();
    std::vector<std::string> args{socat, a, b};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start socat");
    if (pid_ == 0) {
      // socat ends with the test, even when the test is killed on its time-out.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(dev()) && std::filesystem::exists(peer()))) {
      int status = 0;
      const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended) pid_ = -1;
      if (ended || std::chrono::steady_clock::now() > deadline) {
        kill();
        throw std::runtime_error("socat made no pty pair");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() { kill(); }

  static std::string socat_path() {
    for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
      if (::access(p, X_OK) == 0) return p;
    throw std::runtime_error("socat is not installed");
  }

  std::string dev() const { return (dir_ / "dev").string(); }
  std::string peer() const { return (dir_ / "peer").string(); }
  /// The real terminal behind dev(), as a port listing would name it.
  std::string dev_target() const { return std::filesystem::canonical(dev()).string(); }

  /// Ends socat, as when the device is unplugged.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  TempDir dir_{"valdrin-pty"};
  pid_t pid_ = -1;
};

}  // namespace valdrin::test
