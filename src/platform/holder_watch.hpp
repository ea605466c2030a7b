#pragma once
// Whether another process holds a port, without walking /proc at every question. A
// walk costs one system call per open descriptor on the machine (tens of thousands on a
// busy desktop: a tenth of a second or more), and the panel output asks before every
// batch. The answer of a walk is kept per device node and stays good while inotify
// reports no opening or closing of that node except this process's own; any other, a
// lost event, or age, sends the port back to a walk.
//
// What the events cannot show: a process that opens the same device through another
// node (a node made with mknod elsewhere, as a container's /dev holds) is seen only by
// the next walk, at most kMaxAnswerAge later. Without inotify every question walks.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace valdrin::platform {

class HolderWatch {
 public:
  static constexpr std::chrono::milliseconds kMaxAnswerAge{10'000};

  explicit HolderWatch(std::filesystem::path proc_root = "/proc",
                       std::chrono::milliseconds max_age = kMaxAnswerAge);
  ~HolderWatch();
  HolderWatch(const HolderWatch&) = delete;
  HolderWatch& operator=(const HolderWatch&) = delete;

  /// For each path: whether a process other than this one has the device behind it
  /// open (other_port_holders). Ports whose answer is not known still are looked up
  /// together, in one walk.
  std::vector<bool> held(const std::vector<std::string>& paths);

  /// This process's own use of a port, told before the system call so that its events
  /// are not taken for another program's: an opening (undone when it fails) and the
  /// last close of an opened file. node is the port's stat (links followed).
  void own_open(const struct stat& node);
  void own_open_failed(const struct stat& node);
  void own_close(const struct stat& node);

  /// Looks processes up under another tree (tests); forgets every answer.
  void set_proc_root(std::filesystem::path root);

 private:
  using Clock = std::chrono::steady_clock;
  using NodeId = std::pair<dev_t, ino_t>;
  /// Openings and closings of one node: seen through inotify, and made by this process.
  struct Counts {
    std::int64_t seen_opens = 0, seen_closes = 0, own_opens = 0, own_closes = 0;
  };
  struct Node {
    int watch = -1;
    Counts counts;
    // The last walk's answer, with the counts and the time when that walk began.
    bool answered = false;
    bool held = false;
    Counts base;
    Clock::time_point asked_at;
  };
  void drain();  // under mutex_
  bool fresh(const Node& n, Clock::time_point now) const;

  std::mutex mutex_;
  std::filesystem::path proc_root_;
  const std::chrono::milliseconds max_age_;
  int inotify_ = -1;
  std::map<NodeId, Node> nodes_;
  std::map<int, NodeId> by_watch_;
  std::uint64_t generation_ = 0;  // bumped when every answer is dropped
};

/// The process's own watch, on /proc.
HolderWatch& holder_watch();

}  // namespace valdrin::platform
