#pragma once
// Whether another process holds a port, without walking /proc at every question. A
// walk costs one system call per open descriptor on the machine (tens of thousands on a
// busy desktop: a quarter of a second here), and the panel output asks before every
// batch. The answer of a walk is kept per device node and stays good while inotify
// reports no opening or closing of that node but this process's own; any other, or a
// lost event, sends the port back to a walk before it is answered.
//
// What the events cannot show: a process that opens the same device through another
// node (one made with mknod elsewhere, as a container's /dev holds). So an answer older
// than its age limit is still given, but a walk in the background looks again: such a
// holder is seen at most the age limit and one walk later. Without inotify every
// question walks.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  /// open (other_port_holders). Ports whose answer is not known are looked up
  /// together, in one walk.
  std::vector<bool> held(const std::vector<std::string>& paths);

  /// This process's own use of a port, told before the system call so that its events
  /// are not taken for another program's: an opening (undone when it fails) and the
  /// last close of an opened file. node is the port's stat (links followed).
  void own_open(const struct stat& node);
  void own_open_failed(const struct stat& node);
  /// After an own opening succeeded: its event is read at once, since the kernel merges
  /// an event into the last one queued when the two are alike, and another program's
  /// opening would vanish into ours for as long as ours stayed last.
  void own_open_done();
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
    std::string path;  // the last path it was asked by
    int watch = -1;
    Counts counts;
    // The last walk's answer, with the counts and the time when that walk began.
    bool answered = false;
    bool held = false;
    Counts base;
    Clock::time_point asked_at;
  };
  /// A walk under way: its paths and, for each, the node it answers and what the node
  /// had counted when the walk began.
  struct Walk {
    std::vector<std::string> paths;
    std::vector<std::optional<std::pair<NodeId, Counts>>> nodes;
    std::filesystem::path root;
    std::uint64_t generation = 0;
    Clock::time_point began;
  };

  // All under mutex_.
  void drain();
  bool usable(const Node& n) const;
  std::vector<bool> keep(const Walk& walk, const std::vector<std::vector<pid_t>>& holders);
  void refresh_old_answers();

  std::mutex mutex_;
  std::filesystem::path proc_root_;
  const std::chrono::milliseconds max_age_;
  int inotify_ = -1;
  std::map<NodeId, Node> nodes_;
  std::map<int, NodeId> by_watch_;
  std::uint64_t generation_ = 0;  // bumped when every answer is dropped
  // The background walk for old answers, started when first wanted.
  std::condition_variable refresh_wanted_;
  bool refresh_ = false;
  bool stopping_ = false;
  std::thread refresher_;
};

/// The process's own watch, on /proc.
HolderWatch& holder_watch();

}  // namespace valdrin::platform
