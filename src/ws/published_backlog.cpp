/*
 * Counts each tracked text and its bytes under the mutex, then hands the text out with a deleter
 * that gives the count back when its last copy goes. `over` stores a resume callback while the
 * counts are beyond the bounds, and `release` calls it once both fall to half.
 */
#include "ws/published_backlog.hpp"

#include "ws/freed_memory.hpp"

namespace valdrin::ws {

HubText PublishedBacklog::track(std::string text) {
  {
    std::lock_guard lock(mutex_);
    ++texts_;
    bytes_ += text.size();
  }
  // The deleter holds a shared pointer to the backlog, so the backlog lives as long as any text it
  // counts.
  return HubText(new std::string(std::move(text)), [self = shared_from_this()](const std::string* t) {
    const std::size_t size = t->size();
    delete t;
    self->release(size);
    note_freed(size);
  });
}

bool PublishedBacklog::over(const std::function<void()>& resume) {
  std::lock_guard lock(mutex_);
  if (texts_ <= bounds_.texts && bytes_ <= bounds_.bytes) return false;
  resume_ = resume;
  return true;
}

void PublishedBacklog::release(std::size_t size) {
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    --texts_;
    bytes_ -= size;
    // Half, not the bound itself: with a bound of 100 texts, reading resumes at 50. The swap
    // empties `resume_`, so it runs once, outside the lock.
    if (resume_ && texts_ <= bounds_.texts / 2 && bytes_ <= bounds_.bytes / 2) std::swap(resume, resume_);
  }
  if (resume) resume();
}

std::size_t PublishedBacklog::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::size_t PublishedBacklog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace valdrin::ws
