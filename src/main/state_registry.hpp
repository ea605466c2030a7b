#pragma once
// Managed states, one object per type, looked up by type when a command needs one.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace valdrin {

class StateRegistry {
 public:
  /// Registers the object for T; a second registration of the same type is refused.
  template <typename T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  /// The object registered for T, or nullptr.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  /// The object registered for T; throws when none is (a start-up fault).
  template <typename T>
  std::shared_ptr<T> get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return p;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace valdrin
