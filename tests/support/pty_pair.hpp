#pragma once
// A socat pseudo-terminal pair standing in for a serial cable: the program opens
// dev(), the fake device sits on peer(). kill() pulls the cable out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace valdrin::test {

class PtyPair {
 public:
  PtyPair() {
    char tmpl[] = "/tmp/valdrin-pty-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::string a = "pty,raw,echo=0,link=" + dev();
    const std::string b = "pty,raw,echo=0,link=" + peer();
    std::vector<std::string> args{"socat", a, b};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start socat");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(dev()) && std::filesystem::exists(peer()))) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("socat made no pty pair");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dev() const { return dir_ + "/dev"; }
  std::string peer() const { return dir_ + "/peer"; }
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
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace valdrin::test
