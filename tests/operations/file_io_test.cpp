/*
 * Checks ReadWholeFile and WriteFileAtomically inside a fresh TempDir per test. A FIFO must fail
 * to open at once rather than block. A save must replace the bytes while keeping the old file's
 * permission bits, and must refuse a read-only target with a stated reason. It must also write
 * through chains of symbolic links, and the tests count directory entries to show that no extra
 * file is left behind. ModeOf reads back the mode bits after each save.
 */
#include "core/operations/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "temp_dir.h"

namespace zorvan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Masks st_mode with 07777 so that only the permission, setuid, setgid and sticky bits are
// compared, never the file-type bits. A failed stat is reported through EXPECT_EQ, and the zeroed
// struct then yields mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileIo, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.File("scene.dia1s");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs the read on its own thread, so a reader stuck in open shows up here as a timeout instead
  // of hanging the whole test binary.
  auto read = std::async(std::launch::async, [&] {
    std::vector<uint8_t> out;
    return ReadWholeFile(fifo, 4096, out);
  });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Release the blocked reader so the test can end.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    // The future from std::async waits for its thread when destroyed, so returning through FAIL
    // would still block if the write end had not been opened above.
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(read.get(), ReadStatus::kCannotOpen);
}

TEST(FileIo, SavingOverAFileKeepsItsMode) {
  TempDir dir;
  // These modes differ in their group and other bits, so a save that always used one fixed mode
  // would fail at least two of the rounds.
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("show.dat1s");
    TempDir::Write(path, {1, 2, 3});
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const std::vector<uint8_t> bytes{9, 8, 7, 6};
    ASSERT_TRUE(WriteFileAtomically(path, bytes));
    EXPECT_EQ(TempDir::Read(path), bytes);
    EXPECT_EQ(ModeOf(path), mode);
    // Removing the file each round means the final count of zero shows that none of the three
    // saves left a temporary file.
    fs::remove(path);
  }
  EXPECT_EQ(dir.EntryCount(), 0u);
}

// As a text editor would: a file nobody may write is kept, and the save says why.
TEST(FileIo, AReadOnlyTargetIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.File("show.dat1s");
  TempDir::Write(path, {1, 2, 3});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string reason;
  EXPECT_FALSE(WriteFileAtomically(path, std::vector<uint8_t>{9}, &reason));
  EXPECT_EQ(reason, "cannot write " + path + ": the file is read-only");
  EXPECT_EQ(TempDir::Read(path), (std::vector<uint8_t>{1, 2, 3}));
  // Bytes, mode and entry count must all be as before, so the refused save leaves no temporary
  // file either.
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(FileIo, SavingThroughASymlinkWritesItsTargetAndKeepsTheLink) {
  TempDir dir;
  fs::create_directories(dir.path() / "shows");
  const std::string target = dir.File("shows/hall.dat1s");
  TempDir::Write(target, {1});
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A relative link, through a second link.
  fs::create_symlink("shows/hall.dat1s", dir.path() / "current.dat1s");
  // current.dat1s holds a path relative to its own folder, and latest.dat1s holds an absolute path
  // to current.dat1s. The save must therefore resolve both kinds of link.
  fs::create_symlink(dir.path() / "current.dat1s", dir.path() / "latest.dat1s");
  const std::vector<uint8_t> bytes{4, 5, 6};
  ASSERT_TRUE(WriteFileAtomically(dir.File("latest.dat1s"), bytes));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "latest.dat1s"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "current.dat1s"));
  EXPECT_EQ(TempDir::Read(target), bytes);
  EXPECT_EQ(ModeOf(target), 0640u);
  // No temporary file is left in either folder.
  EXPECT_EQ(dir.EntryCount(), 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shows"), fs::directory_iterator()), 1);

  // A dangling link is saved through too: its target is created.
  fs::create_symlink("shows/new.dat1s", dir.path() / "new.dat1s");
  ASSERT_TRUE(WriteFileAtomically(dir.File("new.dat1s"), bytes));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "new.dat1s"));
  EXPECT_EQ(TempDir::Read(dir.File("shows/new.dat1s")), bytes);
}

}  // namespace
}  // namespace zorvan
