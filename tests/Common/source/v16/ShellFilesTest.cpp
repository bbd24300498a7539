/*
 * Runs FileSizeOf, ShellDeleteFiles and ShellRenameFile on real files inside a fresh temporary
 * folder. The fixture points XDG_DATA_HOME into that folder, so whatever goes to the trash can be
 * inspected there as plain files. It also sets the list separator to a semicolon, because the
 * tests join their path lists with one. Both settings belong to the whole process, so they are
 * saved before a test and put back after it.
 */
#include "Common/source/v16/ShellFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/LocaleFormat.h"

namespace zenta {
namespace {

namespace fs = std::filesystem;

// mkdtemp overwrites the six X characters in place, so it needs a writable buffer rather than a
// literal. An empty result means that the folder could not be made, for example because base does
// not exist.
std::string MakeTempDir(const char* base) {
  std::string templ = std::string(base) + "/zenta-shell-XXXXXX";
  char* made = mkdtemp(templ.data());
  return made ? std::string(made) : std::string();
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedSettings = GetFormatSettings();
    // This local hides the namespace alias fs for the rest of SetUp.
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.ListSeparator = ';';
    SetFormatSettings(fs);
    const char* tmp = std::getenv("TMPDIR");
    FDir = MakeTempDir(tmp && *tmp ? tmp : "/tmp");
    ASSERT_FALSE(FDir.empty());
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv below may invalidate the pointer that getenv returned.
    // FHadDataHome keeps an unset variable apart from an empty one, so TearDown can restore either
    // state.
    FSavedDataHome = dataHome ? dataHome : "";
    FHadDataHome = dataHome != nullptr;
    setenv("XDG_DATA_HOME", (FDir + "/data").c_str(), 1);
  }
  void TearDown() override {
    if (FHadDataHome)
      setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    SetFormatSettings(FSavedSettings);
    // With an error_code, a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  // Follows from the XDG_DATA_HOME that SetUp sets, FDir/data. A test that changes the variable
  // moves the trash away from here.
  std::string Trash() const { return FDir + "/data/Trash"; }

  std::string FDir, FSavedDataHome;
  bool FHadDataHome = false;
  TFormatSettings FSavedSettings;
};

TEST_F(ShellFilesTest, FileSizeOfFirstMatch) {
  WriteFile(Path("empty.txt"), "");
  WriteFile(Path("b.log"), "12345");
  // Written after b.log, so the 3 expected for *.log does not simply follow the order of creation.
  WriteFile(Path("a.log"), "123");
  WriteFile(Path("noext"), "1234567");
  fs::create_directory(Path("folder"));
  // A size of -1 means that nothing matched, which differs from the 0 of an empty file or a
  // folder.
  struct Case {
    std::string path;
    int64_t size;
  } cases[] = {
      {Path("missing.txt"), -1},
      {Path("empty.txt"), 0},
      {Path("b.log"), 5},
      {Path("*.log"), 3},  // a.log comes first in name order
      {Path("?.log"), 3},
      {Path("b*"), 5},
      {Path("no*"), 7},
      {Path("*.zip"), -1},
      {Path("folder"), 0},
      {Path("nodir/*.log"), -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSizeOf(c.path), c.size) << c.path;
}

TEST_F(ShellFilesTest, DeleteWithoutUndoRemovesFilesAndFolders) {
  WriteFile(Path("one.txt"), "1");
  WriteFile(Path("two.txt"), "2");
  WriteFile(Path("tree/sub/three.txt"), "3");
  // The blanks around the second separator must not become part of a path, and a folder goes
  // together with its contents.
  EXPECT_TRUE(ShellDeleteFiles(Path("one.txt") + ";" + Path("two.txt") + " ; " + Path("tree"), "",
                               sfoSilent | sfoNoErrorDisplay));
  EXPECT_FALSE(fs::exists(Path("one.txt")));
  EXPECT_FALSE(fs::exists(Path("two.txt")));
  EXPECT_FALSE(fs::exists(Path("tree")));
  // Without sfoAllowUndo not even an empty trash folder may appear.
  EXPECT_FALSE(fs::exists(Trash()));
}

TEST_F(ShellFilesTest, DeleteWithWildcardTakesEveryMatch) {
  WriteFile(Path("a.tmp"), "1");
  WriteFile(Path("b.tmp"), "2");
  WriteFile(Path("keep.txt"), "3");
  EXPECT_TRUE(ShellDeleteFiles(Path("*.tmp"), "", 0));
  EXPECT_FALSE(fs::exists(Path("a.tmp")));
  EXPECT_FALSE(fs::exists(Path("b.tmp")));
  EXPECT_TRUE(fs::exists(Path("keep.txt")));
}

TEST_F(ShellFilesTest, DeleteOfMissingFileFails) {
  WriteFile(Path("there.txt"), "1");
  // Cleared so that the ENOENT checked below must come from this call and not from an earlier one.
  errno = 0;
  EXPECT_FALSE(ShellDeleteFiles(Path("missing.txt") + ";" + Path("there.txt"), "", 25));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::exists(Path("there.txt")));  // nothing after the failure is touched
  // An empty list counts as a failure, not as a success with nothing to do.
  EXPECT_FALSE(ShellDeleteFiles("", "", 25));
}

TEST_F(ShellFilesTest, AllowUndoMovesIntoTrashWithInfo) {
  WriteFile(Path("report 1%.txt"), "first");
  ASSERT_TRUE(ShellDeleteFiles(Path("report 1%.txt"), "", 25));
  EXPECT_FALSE(fs::exists(Path("report 1%.txt")));
  EXPECT_EQ(ReadFile(Trash() + "/files/report 1%.txt"), "first");
  std::string info = ReadFile(Trash() + "/info/report 1%.txt.trashinfo");
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The name in the trash stays as it was, but the path in the info file is percent-encoded: the
  // blank becomes %20 and the percent sign %25, so "report 1%.txt" reads "report%201%25.txt".
  EXPECT_NE(info.find("/report%201%25.txt\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
  struct stat st;
  ASSERT_EQ(stat((Trash() + "/files").c_str(), &st), 0);
  // The mask drops the file type bits. 0700 keeps other users out of the deleted files.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second file of the same name gets a name of its own in the trash.
  WriteFile(Path("report 1%.txt"), "second");
  ASSERT_TRUE(ShellDeleteFiles(Path("report 1%.txt"), "", sfoAllowUndo));
  EXPECT_EQ(ReadFile(Trash() + "/files/report 1%.txt"), "first");
  // The number goes behind the whole name, extension included, and the info file takes its name
  // from the result.
  EXPECT_EQ(ReadFile(Trash() + "/files/report 1%.txt.2"), "second");
  EXPECT_TRUE(fs::exists(Trash() + "/info/report 1%.txt.2.trashinfo"));
}

// Asking for undo is a preference, not a condition: with no trash to move into, the file is
// deleted for good and the call still succeeds.
TEST_F(ShellFilesTest, AllowUndoWithoutUsableTrashDeletes) {
  WriteFile(Path("blocker"), "not a folder");
  setenv("XDG_DATA_HOME", Path("blocker").c_str(), 1);  // the trash cannot be made below a file
  WriteFile(Path("gone.txt"), "x");
  EXPECT_TRUE(ShellDeleteFiles(Path("gone.txt"), "", 25));
  EXPECT_FALSE(fs::exists(Path("gone.txt")));
}

TEST_F(ShellFilesTest, AllowUndoAcrossFileSystemsDeletes) {
  std::string shm = MakeTempDir("/dev/shm");
  struct stat a, b;
  // Equal device numbers mean that both folders share one file system, so the case cannot arise
  // and the test is skipped instead of passing without proof. The order matters: a and b are
  // compared after both stat calls have filled them.
  if (shm.empty() || stat(shm.c_str(), &a) != 0 || stat(FDir.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    if (!shm.empty()) fs::remove_all(shm);
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  WriteFile(shm + "/far.txt", "x");
  // The trash lies in FDir on the other file system. The file is deleted rather than carried
  // across, and no half-made trash entry may stay behind.
  EXPECT_TRUE(ShellDeleteFiles(shm + "/far.txt", "", 25));
  EXPECT_FALSE(fs::exists(shm + "/far.txt"));
  EXPECT_FALSE(fs::exists(Trash() + "/files/far.txt"));
  EXPECT_FALSE(fs::exists(Trash() + "/info/far.txt.trashinfo"));
  fs::remove_all(shm);
}

TEST_F(ShellFilesTest, RenameCases) {
  struct Case {
    const char* name;
    std::string from, to;
    bool ok;
  } cases[] = {
      {"plain", "a.parts", "a.bin", true},
      {"into a missing folder", "b.parts", "new/dir/b.bin", true},
      {"over an existing file", "c.parts", "c.bin", true},
      {"missing source", "nothing.parts", "nothing.bin", false},
  };
  WriteFile(Path("a.parts"), "A");
  WriteFile(Path("b.parts"), "B");
  WriteFile(Path("c.parts"), "C");
  // Longer than the one byte that replaces it, so a target that was overwritten but not shortened
  // would fail the comparison.
  WriteFile(Path("c.bin"), "old content that is longer");
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(ShellRenameFile(Path(c.from), Path(c.to), "", 25), c.ok) << c.name;
    if (c.ok) {
      EXPECT_FALSE(fs::exists(Path(c.from))) << c.name;
      // The expected text is the first letter of the source name in upper case: for "c.parts", 'c'
      // - 'a' + 'A' is 'C'.
      EXPECT_EQ(ReadFile(Path(c.to)), std::string(1, c.from[0] - 'a' + 'A')) << c.name;
    } else {
      EXPECT_EQ(errno, ENOENT) << c.name;
      EXPECT_FALSE(fs::exists(Path(c.to))) << c.name;
    }
  }
}

TEST_F(ShellFilesTest, RenameSeveralPathsPairwise) {
  WriteFile(Path("x1"), "1");
  WriteFile(Path("x2"), "2");
  // Two sources and one target cannot be paired, so the call must fail before it moves even x1.
  EXPECT_FALSE(ShellRenameFile(Path("x1") + ";" + Path("x2"), Path("y1"), "", 0));
  EXPECT_TRUE(fs::exists(Path("x1")));
  EXPECT_TRUE(ShellRenameFile(Path("x1") + ";" + Path("x2"), Path("y1") + ";" + Path("y2"), "", 0));
  EXPECT_EQ(ReadFile(Path("y1")), "1");
  EXPECT_EQ(ReadFile(Path("y2")), "2");
}

TEST_F(ShellFilesTest, RenameAcrossFileSystemsCopiesAndDeletes) {
  std::string shm = MakeTempDir("/dev/shm");
  struct stat a, b;
  if (shm.empty() || stat(shm.c_str(), &a) != 0 || stat(FDir.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    if (!shm.empty()) fs::remove_all(shm);
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // Large enough that a copy which stops after its first block would show up in the comparison.
  std::string big(300000, 'z');
  WriteFile(shm + "/download.parts", big);
  EXPECT_TRUE(ShellRenameFile(shm + "/download.parts", Path("download.bin"), "", 25));
  EXPECT_FALSE(fs::exists(shm + "/download.parts"));
  EXPECT_EQ(ReadFile(Path("download.bin")), big);
  // No partial or temporary copy may remain beside the finished target.
  EXPECT_FALSE(fs::exists(Path("download.bin.~copy")));
  fs::remove_all(shm);
}

TEST_F(ShellFilesTest, BackslashPathsAreAccepted) {
  WriteFile(Path("sub/w.txt"), "abc");
  std::string windowsStyle = FDir + "\\sub\\w.txt";
  EXPECT_EQ(FileSizeOf(windowsStyle), 3);
  EXPECT_TRUE(ShellDeleteFiles(windowsStyle, "", 0));
  EXPECT_FALSE(fs::exists(Path("sub/w.txt")));
}

}  // namespace
}  // namespace zenta
