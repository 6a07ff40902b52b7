#include "instance_lock.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tw::linux_desktop {

InstanceLock InstanceLock::acquire(const std::filesystem::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return {State::unavailable, -1, "cannot create " + dir.string() + ": " + g_strerror(errno)};
  const auto file = dir / "instance.lock";
  // Close-on-exec: a web process or a launched browser must not keep the lock alive after us.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {State::unavailable, -1, "cannot open " + file.string() + ": " + g_strerror(errno)};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {State::held, fd, {}};
  const int err = errno;
  close(fd);
  if (err == EWOULDBLOCK) return {State::taken, -1, {}};
  return {State::unavailable, -1, "cannot lock " + file.string() + ": " + g_strerror(err)};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tw::linux_desktop
