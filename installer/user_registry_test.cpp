/*
 * Checks that registry writes wait for Wine, replace the file as a whole and follow links, and
 * that an unchanged file is parsed once. FakeWineserver forks a child that holds a lock exactly
 * where WinePrefix::WineserverRunning looks, so the real detection runs against it. Some tests go
 * through a Host and the string helpers, others use UserRegistry directly; both work on files in a
 * FakePrefix. The prefix folder must exist before a FakeWineserver is made, because its device and
 * inode name the server's folder.
 */
#include "installer/user_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "installer/ide.h"
#include "installer/test_support.h"

namespace pkgsetup {
namespace {

using testing::FakePrefix;
using testing::ReadFile;
using testing::WriteFile;

// Stands for a running wineserver of a prefix: a child process holding the lock in the socket
// folder, laid out as Debian's Wine does (its folder name noted in the prefix's "wineserver").
class FakeWineserver {
 public:
  explicit FakeWineserver(const std::string& prefix) {
    std::string root = "/tmp/pkgsetup-ws-XXXXXX";
    EXPECT_NE(mkdtemp(root.data()), nullptr);
    root_ = root;
    // Dropping the five characters of "/tmp/" leaves a bare folder name; WineserverRunning ignores
    // a note that contains a slash.
    WriteFile(prefix + "/wineserver", root.substr(5) + "\n");
    struct stat st;
    stat(prefix.c_str(), &st);
    char server[96];
    // The format must stay the same as in WineserverRunning, or the lock would lie where nobody
    // looks.
    std::snprintf(server, sizeof server, "/server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::filesystem::create_directories(root + server);
    const std::string lock = root + server + "/lock";
    // The child reports over `ready` that it is past its locking call, and lives until the parent
    // closes its end of `release`.
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    // The lock needs a process of its own, since F_GETLK does not report locks that the asking
    // process holds.
    pid_ = fork();
    if (pid_ == 0) {
      // With its own copy of the write end open, the child's read would never see the end of the
      // pipe.
      close(release[1]);
      close(ready[0]);
      int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      fcntl(fd, F_SETLK, &fl);
      char c = 1;
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      // Leaves without running the exit handlers or flushing the buffers copied from the test
      // process. The end of the process also drops the lock.
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c;
    // Blocks until the child has made its locking call, so a test can rely on the lock once the
    // constructor returns.
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    release_ = release[1];
  }
  // Closing the pipe ends the child's read, and waitpid returns only after the child is gone and
  // its lock with it. Clearing `pid_` makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  ~FakeWineserver() {
    Stop();
    std::filesystem::remove_all(root_);
  }

 private:
  std::string root_;
  pid_t pid_ = 0;
  int release_ = -1;
};

TEST(PkgsetupUserRegistryTest, RefusesToWriteWhileAWineserverOfThePrefixRuns) {
  FakePrefix fake;
  // The file gets two backslashes here, its escaped form of the single one in the key
  // Software\Kit.
  fake.WriteRegistry("[Software\\\\Kit] 1\n\"A\"=\"1\"\n");
  Host host = fake.MakeHost();
  int pumped = 0;
  host.SetPump([&] { ++pumped; });
  const std::string before = fake.Registry();
  {
    FakeWineserver server(fake.prefix());
    EXPECT_TRUE(WinePrefix::WineserverRunning(fake.prefix()));
    try {
      WriteUserRegString(host, "Software\\Kit", "A", "2");
      FAIL() << "the write went through";
    } catch (const RegistryError& e) {
      EXPECT_NE(std::string(e.what()).find("Wine is running"), std::string::npos);
    }
    EXPECT_EQ(fake.Registry(), before);
    EXPECT_GT(pumped, 0);  // the window kept handling its messages while the write waited
    // Stopped inside the block so that the same host, refused a moment ago, can be seen to
    // succeed.
    server.Stop();
    EXPECT_FALSE(WinePrefix::WineserverRunning(fake.prefix()));
    EXPECT_TRUE(WriteUserRegString(host, "Software\\Kit", "A", "2"));
  }
  EXPECT_EQ(ReadUserRegString(host, "Software\\Kit", "A"), "2");
}

TEST(PkgsetupUserRegistryTest, AUserRegLinkedElsewhereIsStillHeldByThePrefixsWineserver) {
  FakePrefix fake;
  fake.WriteRegistry("[Software\\\\Kit] 1\n\"A\"=\"1\"\n");
  const std::string elsewhere = fake.root() + "/elsewhere/user.reg";
  std::filesystem::create_directories(fake.root() + "/elsewhere");
  // The file moves out of the prefix and a link takes its place, so the folder of the link and the
  // folder of the target differ. The server is tied to the first.
  std::filesystem::rename(fake.user_reg(), elsewhere);
  std::filesystem::create_symlink(elsewhere, fake.user_reg());
  Host host = fake.MakeHost();
  {
    FakeWineserver server(fake.prefix());
    EXPECT_THROW(WriteUserRegString(host, "Software\\Kit", "A", "2"), RegistryError);
    // Reading does not wait for the server, and the refused write has left the old value.
    EXPECT_EQ(ReadUserRegString(host, "Software\\Kit", "A"), "1");
  }
  // Once Wine has ended, the write goes to the link's target and the link stays.
  EXPECT_TRUE(WriteUserRegString(host, "Software\\Kit", "A", "2"));
  // A rename onto the link's own path would have turned it into a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(fake.user_reg()));
  EXPECT_NE(ReadFile(elsewhere).find("\"A\"=\"2\""), std::string::npos);
}

TEST(PkgsetupUserRegistryTest, ReusesAParseOnlyWhileTheFileIsUnchanged) {
  FakePrefix fake;
  fake.WriteRegistry("[K] 1\n\"A\"=\"1\"\n");
  UserRegistry reg(fake.user_reg());
  auto first = reg.Load();
  // Compares the pointers: the same object means that the file was not parsed again.
  EXPECT_EQ(reg.Load(), first);
  // Another program (Wine) replaces the file.
  fake.WriteRegistry("[K] 1\n\"A\"=\"22\"\n");
  auto second = reg.Load();
  // The new value is one byte longer, so the size alone gives the change away even if the time
  // stamps were equal. `first` is still held, so the new object cannot reuse its address.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->FindValue("K", "A")->text, "22");
}

TEST(PkgsetupUserRegistryTest, WritesByReplacingTheFileAndKeepsItsMode) {
  FakePrefix fake;
  fake.WriteRegistry("[K] 1\n\"A\"=\"1\"\n");
  // Differs from the 0644 that Modify falls back to when there is no old file.
  chmod(fake.user_reg().c_str(), 0600);
  struct stat before;
  stat(fake.user_reg().c_str(), &before);
  UserRegistry reg(fake.user_reg());
  // The edit runs twice, first on a snapshot and then on the content read under the lock. Each run
  // gets its own copy, so "B" is still added once.
  EXPECT_TRUE(reg.Modify([](RegistryFile& f) {
    RegValue v;
    v.name = "B";
    v.text = "2";
    f.SetValue("K", v, RegStamp{5, 6});
    return true;
  }));
  struct stat after;
  stat(fake.user_reg().c_str(), &after);
  // The new file is made while the old one still exists, so the two cannot share an inode.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(ReadFile(fake.user_reg()).find("\"A\"=\"1\"\n\"B\"=\"2\"\n"), std::string::npos);
  // No temporary file stays behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(fake.prefix())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(PkgsetupUserRegistryTest, AMissingFileReadsEmptyAndIsMadeByAWrite) {
  FakePrefix fake;
  std::filesystem::remove(fake.user_reg());
  Host host = fake.MakeHost();
  EXPECT_FALSE(ReadUserRegString(host, "Software\\Kit", "A").has_value());
  EXPECT_TRUE(WriteUserRegString(host, "Software\\Kit", "A", "x"));
  const std::string text = fake.Registry();
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // text begins with the header.
  EXPECT_EQ(text.rfind("WINE REGISTRY Version 2\n", 0), 0u);
  EXPECT_EQ(ReadUserRegString(host, "Software\\Kit", "A"), "x");
}

}  // namespace
}  // namespace pkgsetup
