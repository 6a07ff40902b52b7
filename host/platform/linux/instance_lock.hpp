#pragma once
// One running copy per data directory: two would show two pets and share one page storage.
#include <filesystem>
#include <string>
#include <utility>

namespace tw::linux_desktop {

class InstanceLock {
 public:
  enum class State {
    held,         // this process is the one
    taken,        // another process holds it
    unavailable,  // the lock file could not be used; `error()` says why
  };

  // An exclusive advisory lock on `dir`/instance.lock, made with the folder when missing. The
  // lock goes with the process (or this object), never with a program the process starts.
  static InstanceLock acquire(const std::filesystem::path& dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  InstanceLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}
  State state_;
  int fd_;
  std::string error_;
};

}  // namespace tw::linux_desktop
