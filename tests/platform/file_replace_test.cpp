/*
 * Tests that ReplaceFileContents swaps a file's whole content without changing its permission bits
 * or leaving extra files in the directory, that a write failing part-way keeps the old content,
 * and that reading or replacing an unreachable path fails. Each test works in its own temporary
 * directory, where FilesInDir counts what is there.
 */
#include "gsm/platform/file_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "gsm/platform/last_error.h"
#include "tests/support/temp_dir.h"

namespace gsm {
namespace {

class FileReplaceTest : public testing::Test {
 protected:
  // Counts each entry whose name does not begin with a dot, which skips "." and ".."; a count of
  // one means the target file is the only visible entry.
  int FilesInDir() const {
    int count = 0;
    DIR* dir = opendir(dir_.c_str());
    while (dirent* entry = readdir(dir))
      count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
  }

  test::TempDir temp_{"file_replace_"};
  // Members initialise in declaration order, so temp_ exists before dir_ reads its path, and dir_
  // is set before path_ uses it.
  std::string dir_ = temp_.Path(), path_ = dir_ + "/book.txt";
};

TEST_F(FileReplaceTest, ReplacesTheWholeContentAndKeepsThePermissions) {
  ASSERT_TRUE(ReplaceFileContents(path_, "a much longer first content\r\n"));
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  // The second content is shorter, so no tail of the longer first content may survive.
  ASSERT_TRUE(ReplaceFileContents(path_, "short"));
  EXPECT_EQ(ReadFileBytes(path_), "short");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesInDir(), 1);
  // An empty content must also replace, giving a zero-length file.
  ASSERT_TRUE(ReplaceFileContents(path_, ""));
  EXPECT_EQ(ReadFileBytes(path_), "");
}

TEST_F(FileReplaceTest, AWriteThatFailsMidwayLeavesTheOldFileAndNoLeftover) {
  ASSERT_TRUE(ReplaceFileContents(path_, "old"));
  // A file-size limit makes the write fail part-way, as a full disk would, even for root.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going over the limit makes the write fail with EFBIG instead of the
  // signal's default action ending the process.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = ReplaceFileContents(path_, std::string(100000, 'x'));
  // The error is taken right after the call, before the restoring calls can change it.
  const int error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFileBytes(path_), "old");
  EXPECT_EQ(FilesInDir(), 1);
}

TEST_F(FileReplaceTest, AFileThatCannotBeReadGivesNothing) {
  EXPECT_FALSE(ReadFileBytes(dir_ + "/missing").has_value());
  EXPECT_EQ(GetLastError(), ENOENT);
  // A parent directory that does not exist makes the replace fail too.
  EXPECT_FALSE(ReplaceFileContents(dir_ + "/missing/book.txt", "x"));
}

}  // namespace
}  // namespace gsm
