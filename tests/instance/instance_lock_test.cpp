// The one-copy lock on a real file system: taken while held, free again when its holder goes,
// and never kept alive by a program the holder started.
#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

extern char** environ;

namespace tw::linux_desktop {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/instance-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(InstanceLockTest, OneHolderPerFolderUntilItGoes) {
  const auto dir = root_ / "data" / "com.example";  // made on the way
  std::optional<InstanceLock> first = InstanceLock::acquire(dir);
  EXPECT_EQ(first->state(), State::held);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(InstanceLock::acquire(dir).state(), State::taken);
  EXPECT_EQ(InstanceLock::acquire(root_ / "other").state(), State::held) << "another folder is another copy";

  // A moved lock is still held; only its last owner lets go.
  std::optional<InstanceLock> moved(std::move(*first));
  first.reset();
  EXPECT_EQ(InstanceLock::acquire(dir).state(), State::taken);
  moved.reset();
  EXPECT_EQ(InstanceLock::acquire(dir).state(), State::held);
}

TEST_F(InstanceLockTest, AChildProgramDoesNotKeepIt) {
  const auto dir = root_ / "data";
  pid_t child = -1;
  {
    auto lock = InstanceLock::acquire(dir);
    ASSERT_EQ(lock.state(), State::held);
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  EXPECT_EQ(InstanceLock::acquire(dir).state(), State::held) << "the child still holds the lock";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(InstanceLockTest, AnUnusableFolderIsReportedNotTaken) {
  std::ofstream(root_ / "file") << "not a folder";
  auto lock = InstanceLock::acquire(root_ / "file" / "data");
  EXPECT_EQ(lock.state(), State::unavailable);
  EXPECT_NE(lock.error().find((root_ / "file").string()), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace tw::linux_desktop
