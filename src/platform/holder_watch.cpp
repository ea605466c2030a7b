#include "platform/holder_watch.hpp"

#include "platform/port_holders.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace valdrin::platform {

namespace {

constexpr std::uint32_t kWatchedEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

HolderWatch::HolderWatch(std::filesystem::path proc_root, std::chrono::milliseconds max_age)
    : proc_root_(std::move(proc_root)), max_age_(max_age), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

HolderWatch::~HolderWatch() {
  if (inotify_ >= 0) ::close(inotify_);
}

bool HolderWatch::fresh(const Node& n, Clock::time_point now) const {
  if (!n.answered || n.watch < 0 || now - n.asked_at >= max_age_) return false;
  // Events of the kernel's queue that repeat the one before are merged, so a count seen
  // can fall short of what happened, never exceed it: more than our own means another's.
  return n.counts.seen_opens - n.base.seen_opens <= n.counts.own_opens - n.base.own_opens &&
         n.counts.seen_closes - n.base.seen_closes <= n.counts.own_closes - n.base.own_closes;
}

void HolderWatch::drain() {
  if (inotify_ < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t got = ::read(inotify_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (const char* p = buf; p < buf + got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        ++generation_;
        for (auto& [id, node] : nodes_) node.answered = false;
        continue;
      }
      const auto w = by_watch_.find(ev->wd);
      if (w == by_watch_.end()) continue;
      Node& node = nodes_[w->second];
      if (ev->mask & IN_OPEN) ++node.counts.seen_opens;
      if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++node.counts.seen_closes;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) node.answered = false;
      if (ev->mask & IN_IGNORED) {
        nodes_.erase(w->second);
        by_watch_.erase(w);
      }
    }
  }
}

std::vector<bool> HolderWatch::held(const std::vector<std::string>& paths) {
  // A port that needs a walk, with what its node counted when the walk began.
  struct Walk {
    std::size_t index;
    std::optional<NodeId> node;  // none: no watch, the answer is not kept
    Counts base;
  };
  std::vector<bool> answer(paths.size(), false);
  std::vector<std::string> walk_paths;
  std::vector<Walk> walks;
  std::filesystem::path root;
  std::uint64_t generation = 0;
  const auto asked_at = Clock::now();
  {
    std::lock_guard lock(mutex_);
    drain();
    root = proc_root_;
    generation = generation_;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      struct stat st{};
      if (::stat(paths[i].c_str(), &st) != 0) continue;  // gone: nobody holds it
      const NodeId id{st.st_dev, st.st_ino};
      auto it = nodes_.find(id);
      if (it == nodes_.end() && inotify_ >= 0) {
        const int wd = ::inotify_add_watch(inotify_, paths[i].c_str(), kWatchedEvents);
        if (wd >= 0) {
          // The kernel keeps one watch per inode: one node per watch.
          if (auto old = by_watch_.find(wd); old != by_watch_.end()) nodes_.erase(old->second);
          by_watch_[wd] = id;
          it = nodes_.emplace(id, Node{}).first;
          it->second.watch = wd;
        }
      }
      if (it != nodes_.end() && fresh(it->second, asked_at)) {
        answer[i] = it->second.held;
        continue;
      }
      walk_paths.push_back(paths[i]);
      if (it == nodes_.end())
        walks.push_back(Walk{i, std::nullopt, {}});
      else
        walks.push_back(Walk{i, id, it->second.counts});
    }
  }
  if (walks.empty()) return answer;

  // Without the lock: another port's answer may be served meanwhile.
  const auto holders = other_port_holders(walk_paths, root);

  std::lock_guard lock(mutex_);
  drain();
  for (std::size_t j = 0; j < walks.size(); ++j) {
    const bool held = !holders[j].empty();
    answer[walks[j].index] = held;
    if (!walks[j].node || generation != generation_) continue;
    const auto it = nodes_.find(*walks[j].node);
    if (it == nodes_.end()) continue;
    Node& node = it->second;
    if (node.answered && node.asked_at > asked_at) continue;  // a later walk's answer stays
    node.answered = true;
    node.held = held;
    node.base = walks[j].base;
    node.asked_at = asked_at;
  }
  return answer;
}

void HolderWatch::own_open(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) ++it->second.counts.own_opens;
}

void HolderWatch::own_open_failed(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) --it->second.counts.own_opens;
}

void HolderWatch::own_close(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) ++it->second.counts.own_closes;
}

void HolderWatch::set_proc_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  proc_root_ = std::move(root);
  ++generation_;
  for (auto& [id, node] : nodes_) node.answered = false;
}

HolderWatch& holder_watch() {
  static HolderWatch watch;
  return watch;
}

}  // namespace valdrin::platform
