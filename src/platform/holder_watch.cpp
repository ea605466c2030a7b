/*
 * Keeps, per device node, the last /proc walk's answer on other holders next to inotify event
 * counts, and gives that answer again while usable accepts the counts. held stats each path,
 * watches nodes not yet known, answers what it can, and gathers the rest into one Walk that runs
 * without the lock; keep then stores the results. A background thread, started when a given answer
 * is found older than max_age_, walks those again. The own_* calls, found_free and still_free move
 * or compare the same counts, all under mutex_.
 */
#include "platform/holder_watch.hpp"

#include "platform/port_holders.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace valdrin::platform {

namespace {

// IN_Q_OVERFLOW, IN_UNMOUNT and IN_IGNORED are not asked for because the kernel reports them to
// every watch; drain handles them.
constexpr std::uint32_t kWatchedEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

HolderWatch::HolderWatch(std::filesystem::path proc_root, std::chrono::milliseconds max_age)
    : proc_root_(std::move(proc_root)), max_age_(max_age), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

HolderWatch::~HolderWatch() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the refresher, between its check and its wait, cannot miss the wakeup.
    // The join waits out a walk under way before its descriptor is closed.
    stopping_ = true;
  }
  refresh_wanted_.notify_all();
  if (refresher_.joinable()) refresher_.join();
  if (inotify_ >= 0) ::close(inotify_);
}

bool HolderWatch::usable(const Node& n, Question question) const {
  // A node with no watch or a forgotten answer always goes to a walk. Example for before_opening:
  // base {seen_opens 2, own_opens 2} and counts {4, 5} compare 2 seen with 3 own and pass. Counts
  // {5, 3} compare 3 with 1 and fail.
  if (!n.answered || n.watch < 0) return false;
  // Another program's event merged into one of ours counts as ours: only an untouched
  // port tells the listing that nobody came.
  if (question == Question::listing) return n.counts == n.base;
  // Events of the kernel's queue that repeat the one before are merged, so a count seen
  // can fall short of what happened, never exceed it: more than our own means another's.
  return n.counts.seen_opens - n.base.seen_opens <= n.counts.own_opens - n.base.own_opens &&
         n.counts.seen_closes - n.base.seen_closes <= n.counts.own_closes - n.base.own_closes;
}

// free_once_closed goes too, so still_free stays false until a new walk and a new found_free.
void HolderWatch::forget(Node& n) {
  n.answered = false;
  n.free_once_closed.reset();
}

void HolderWatch::drain() {
  if (inotify_ < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t got = ::read(inotify_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // The descriptor is nonblocking, so an empty queue ends the read with EAGAIN and ends the
    // loop.
    if (got <= 0) return;
    for (const char* p = buf; p < buf + got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost, so any count may be short. Every answer is forgotten, and the new
        // generation makes keep discard walks begun earlier.
        ++generation_;
        for (auto& [id, node] : nodes_) forget(node);
        continue;
      }
      const auto w = by_watch_.find(ev->wd);
      if (w == by_watch_.end()) continue;
      const auto n = nodes_.find(w->second);
      if (n == nodes_.end()) continue;
      Node& node = n->second;
      if (ev->mask & IN_OPEN) ++node.counts.seen_opens;
      if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++node.counts.seen_closes;
      // The node was removed, moved or unmounted: its answer is dropped but its counts stay.
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) forget(node);
      if (ev->mask & IN_IGNORED) {
        nodes_.erase(n);
        by_watch_.erase(w);
      }
    }
  }
}

std::vector<bool> HolderWatch::held(const std::vector<std::string>& paths, Question question) {
  std::vector<bool> answer(paths.size(), false);
  Walk walk;
  std::vector<std::size_t> asked;  // the index in paths of each port of the walk
  {
    std::lock_guard lock(mutex_);
    drain();
    walk.root = proc_root_;
    walk.generation = generation_;
    walk.began = Clock::now();
    bool old = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      struct stat st{};
      if (::stat(paths[i].c_str(), &st) != 0) continue;  // gone: nobody holds it
      const NodeId id{st.st_dev, st.st_ino};
      auto it = nodes_.find(id);
      if (it == nodes_.end() && inotify_ >= 0) {
        const int wd = ::inotify_add_watch(inotify_, paths[i].c_str(), kWatchedEvents);
        if (wd >= 0) {
          // The kernel keeps one watch per inode: one node per watch.
          if (auto before = by_watch_.find(wd); before != by_watch_.end()) nodes_.erase(before->second);
          by_watch_[wd] = id;
          it = nodes_.emplace(id, Node{}).first;
          it->second.watch = wd;
        }
      }
      if (it != nodes_.end()) {
        it->second.path = paths[i];
        if (usable(it->second, question)) {
          answer[i] = it->second.held;
          // An old answer is still given; its age only asks for the background walk below.
          old = old || walk.began - it->second.asked_at >= max_age_;
          continue;
        }
      }
      walk.paths.push_back(paths[i]);
      asked.push_back(i);
      // There is no node here (no inotify, or the watch failed): the walk answers the caller but
      // keep stores nothing.
      if (it == nodes_.end())
        walk.nodes.emplace_back();
      else
        walk.nodes.emplace_back(std::pair(id, it->second.counts));
    }
    if (old && !refresh_) {
      refresh_ = true;
      if (!refresher_.joinable()) refresher_ = std::thread([this] { refresh_old_answers(); });
      refresh_wanted_.notify_one();
    }
  }
  if (walk.paths.empty()) return answer;

  // Without the lock: other ports' answers are given meanwhile.
  const auto holders = other_port_holders(walk.paths, walk.root);
  std::lock_guard lock(mutex_);
  const auto found = keep(walk, holders);
  for (std::size_t j = 0; j < asked.size(); ++j) answer[asked[j]] = found[j];
  return answer;
}

std::vector<bool> HolderWatch::keep(const Walk& walk, const std::vector<std::vector<pid_t>>& holders) {
  drain();
  std::vector<bool> found;
  for (std::size_t j = 0; j < walk.paths.size(); ++j) {
    found.push_back(!holders[j].empty());
    // A walk begun before every answer was forgotten (an overflow or a new proc root) only answers
    // its caller.
    if (!walk.nodes[j] || walk.generation != generation_) continue;
    const auto it = nodes_.find(walk.nodes[j]->first);
    if (it == nodes_.end()) continue;
    Node& node = it->second;
    if (node.answered && node.asked_at > walk.began) continue;  // a later walk's answer stays
    node.answered = true;
    node.held = found.back();
    // The base is the counts at the walk's start, not now: an event during the walk leaves counts
    // above base, so usable refuses the answer.
    node.base = walk.nodes[j]->second;
    node.asked_at = walk.began;
  }
  return found;
}

void HolderWatch::refresh_old_answers() {
  std::unique_lock lock(mutex_);
  for (;;) {
    refresh_wanted_.wait(lock, [this] { return stopping_ || refresh_; });
    if (stopping_) return;
    drain();
    Walk walk;
    walk.root = proc_root_;
    walk.generation = generation_;
    walk.began = Clock::now();
    for (const auto& [id, node] : nodes_) {
      // Only answers still usable for an opening and at least max_age_ old are walked again.
      if (!usable(node, Question::before_opening) || walk.began - node.asked_at < max_age_) continue;
      walk.paths.push_back(node.path);
      walk.nodes.emplace_back(std::pair(id, node.counts));
    }
    if (!walk.paths.empty()) {
      lock.unlock();
      const auto holders = other_port_holders(walk.paths, walk.root);
      lock.lock();
      keep(walk, holders);
    }
    refresh_ = false;  // only now: questions during the walk ask for no second one
  }
}

void HolderWatch::own_open(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) ++it->second.counts.own_opens;
}

void HolderWatch::own_open_failed(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) --it->second.counts.own_opens;
}

void HolderWatch::own_open_done(const struct stat& st) {
  std::lock_guard lock(mutex_);
  drain();
  // opened_at holds the counts just after our opening's event was read; found_free builds on it.
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) it->second.opened_at = it->second.counts;
}

void HolderWatch::own_close(const struct stat& st) {
  std::lock_guard lock(mutex_);
  if (auto it = nodes_.find({st.st_dev, st.st_ino}); it != nodes_.end()) ++it->second.counts.own_closes;
}

void HolderWatch::found_free(const struct stat& st) {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find({st.st_dev, st.st_ino});
  if (it == nodes_.end()) return;
  // These are the counts expected once this opening closes. For example, opened_at {seen_closes 2,
  // own_closes 2} becomes {3, 3}, with opens unchanged.
  Counts closed = it->second.opened_at;
  ++closed.own_closes;
  ++closed.seen_closes;
  it->second.free_once_closed = closed;
}

bool HolderWatch::still_free(const struct stat& st) {
  std::lock_guard lock(mutex_);
  drain();
  const auto it = nodes_.find({st.st_dev, st.st_ino});
  if (it == nodes_.end()) return false;
  const Node& n = it->second;
  // Counts equal to base mean nothing has happened since the last walk. Counts equal to
  // free_once_closed mean only our close came after that opening. Together they mean that walk
  // began after the close.
  return usable(n, Question::listing) && !n.held && n.free_once_closed == n.counts;
}

void HolderWatch::set_proc_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  proc_root_ = std::move(root);
  // Walks under way looked under the old root, so the new generation makes keep drop their
  // results.
  ++generation_;
  for (auto& [id, node] : nodes_) forget(node);
}

HolderWatch& holder_watch() {
  static HolderWatch watch;
  return watch;
}

}  // namespace valdrin::platform
