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
//
// Nor can they always tell another program's opening from ours: the kernel merges an
// event into the last one queued when the two are alike, so an opening that comes with
// one of ours shows as ours alone. The port listing, which must mark such a holder,
// therefore trusts an answer only while nothing at all has happened to the port since
// its walk, and opens a port only when its last opening's finding no longer stands, so
// that a listing of ports nobody touched neither walks nor opens. Our own openings to
// write (a display panel's batches, several a second) keep answers through our own use:
// a merged opening there is seen by the next listing, or a walk after the age limit.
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

  /// Who asks, and so how far a kept answer is trusted.
  enum class Question {
    /// Before an opening of our own: answers are kept through this process's own
    /// openings and closings, counted apart from another program's.
    before_opening,
    /// The port listing: an answer stands only while nothing has happened to the port
    /// since its walk, not even an opening of ours.
    listing,
  };

  explicit HolderWatch(std::filesystem::path proc_root = "/proc",
                       std::chrono::milliseconds max_age = kMaxAnswerAge);
  ~HolderWatch();
  HolderWatch(const HolderWatch&) = delete;
  HolderWatch& operator=(const HolderWatch&) = delete;

  /// For each path: whether a process other than this one has the device behind it
  /// open (other_port_holders). Ports whose answer is not known are looked up
  /// together, in one walk.
  std::vector<bool> held(const std::vector<std::string>& paths, Question question = Question::before_opening);

  /// This process's own use of a port, told before the system call so that its events
  /// are not taken for another program's: an opening (undone when it fails) and the
  /// last close of an opened file. node is the port's stat (links followed).
  void own_open(const struct stat& node);
  void own_open_failed(const struct stat& node);
  /// After an own opening succeeded: its event is read at once, since the kernel merges
  /// an event into the last one queued when the two are alike, and another program's
  /// opening would vanish into ours for as long as ours stayed last.
  void own_open_done(const struct stat& node);
  void own_close(const struct stat& node);

  /// The listing's opening of the port, just done, found no lock of another program.
  void found_free(const struct stat& node);
  /// Whether that finding stands: nothing has happened to the port since but the
  /// opening's close, and a walk after it found no holder. Then the listing need not
  /// open the port again.
  bool still_free(const struct stat& node);

  /// Looks processes up under another tree (tests); forgets every answer.
  void set_proc_root(std::filesystem::path root);

 private:
  using Clock = std::chrono::steady_clock;
  using NodeId = std::pair<dev_t, ino_t>;
  /// Openings and closings of one node: seen through inotify, and made by this process.
  struct Counts {
    std::int64_t seen_opens = 0, seen_closes = 0, own_opens = 0, own_closes = 0;
    bool operator==(const Counts&) const = default;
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
    // The counts right after our last opening's event was read, and what they will be
    // once that opening is closed, when the listing found the port free through it.
    Counts opened_at;
    std::optional<Counts> free_once_closed;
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
  bool usable(const Node& n, Question question) const;
  void forget(Node& n);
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
