// rename: gives a file or directory a new name; a directory under the new name is never
// replaced.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

// Runs the rename cases through the shared runner, then uses a temporary mount to compare rename
// with move across two file systems. The table checks both the logged entry and the files on
// either side, because a refused rename must leave the old name and the new one as they were. The
// mount test needs the right to mount and is skipped without it.
class RenameTest : public FileCommandTest {};

TEST_P(RenameTest, Case) { runCase(); }

void fileA(const At& at) { writeFile(at("a"), "hello"); }

const FileCase kRenameCases[] = {
    {"FileToNewName",
     fileA,
     {"rename", "a", "b"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("a")), "missing");
       EXPECT_EQ(readFile(at("b")), "hello");
     }},
    {"OntoFileReplacesIt",
     [](const At& at) {
       fileA(at);
       // The replaced text has 24 bytes and the new one 5, so overwriting in place without
       // truncating would leave a tail that the check sees.
       writeFile(at("b"), "an older and longer text");
     },
     {"rename", "a", "b"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("a")), "missing");
       EXPECT_EQ(readFile(at("b")), "hello");
     }},
    {"FileOntoEmptyDirectory",
     [](const At& at) {
       fileA(at);
       makeDir(at("d"));
     },
     {"rename", "a", "d"},
     {"rename a d: file exists"},
     [](const At& at) {
       EXPECT_EQ(readFile(at("a")), "hello");
       EXPECT_EQ(kindOf(at("d")), "dir");
     }},
    // The system would allow this one; the tool does not.
    {"DirectoryOntoEmptyDirectory",
     [](const At& at) {
       makeDir(at("x"));
       writeFile(at("x/f"), "f");
       makeDir(at("d"));
     },
     {"rename", "x", "d"},
     {"rename x d: file exists"},
     [](const At& at) {
       EXPECT_EQ(readFile(at("x/f")), "f");
       // Had the empty directory been replaced, f would now be found under d.
       EXPECT_EQ(kindOf(at("d/f")), "missing");
     }},
    {"DirectoryOntoItself",
     [](const At& at) { makeDir(at("d")); },
     {"rename", "d", "d"},
     {"rename d d: file exists"},
     [](const At& at) { EXPECT_EQ(kindOf(at("d")), "dir"); }},
    {"TwoSpellingsOfOneDirectory",
     [](const At& at) {
       makeDir(at("d"));
       writeFile(at("d/f"), "f");
     },
     {"rename", "d", "./d"},
     {},
     [](const At& at) { EXPECT_EQ(readFile(at("d/f")), "f"); }},
    // A link to the directory is an entry of its own, not another spelling of it.
    {"LinkOntoItsTargetDirectory",
     [](const At& at) {
       makeDir(at("d"));
       makeLink("d", at("l"));
     },
     {"rename", "l", "d"},
     {"rename l d: file exists"},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("l")), "link");
       EXPECT_EQ(kindOf(at("d")), "dir");
     }},
    {"MissingOldOntoDirectory",
     [](const At& at) { makeDir(at("d")); },
     {"rename", "m", "d"},
     {"rename m d: no such file or directory"},
     [](const At& at) { EXPECT_EQ(kindOf(at("d")), "dir"); }},
    {"MissingOld",
     nullptr,
     {"rename", "m", "n"},
     {"rename m n: no such file or directory"},
     [](const At& at) { EXPECT_EQ(kindOf(at("n")), "missing"); }},
    {"OntoLinkToDirectoryReplacesTheLink",
     [](const At& at) {
       fileA(at);
       makeDir(at("d"));
       writeFile(at("d/f"), "f");
       makeLink("d", at("l"));
     },
     {"rename", "a", "l"},
     {},
     [](const At& at) {
       // "file" instead of "link" proves that the entry l was replaced, and d/f proves that the
       // directory behind it was left alone.
       EXPECT_EQ(kindOf(at("l")), "file");
       EXPECT_EQ(readFile(at("l")), "hello");
       EXPECT_EQ(readFile(at("d/f")), "f");
     }},
    {"SameTextForAFile",
     fileA,
     {"rename", "a", "a"},
     {},
     [](const At& at) { EXPECT_EQ(readFile(at("a")), "hello"); }},
    {"DirectoryToNewName",
     [](const At& at) {
       makeDir(at("d"));
       writeFile(at("d/f"), "f");
     },
     {"rename", "d", "e"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("d")), "missing");
       EXPECT_EQ(readFile(at("e/f")), "f");
     }},
    {"NewPathThroughAFile",
     [](const At& at) {
       fileA(at);
       writeFile(at("f"), "f");
     },
     {"rename", "a", "f/x"},
     {"rename a f/x: not a directory"},
     [](const At& at) { EXPECT_EQ(readFile(at("a")), "hello"); }},
    {"InUnwritableDirectory",
     [](const At& at) {
       makeDir(at("ro"));
       writeFile(at("ro/a"), "hello", 0666);
       // A rename changes directory entries, so the directory's mode decides and not the file's
       // 0666. It is set after the file has been created in it.
       changeMode(at("ro"), 0555);
     },
     {"rename", "ro/a", "ro/b"},
     {"rename ro/a ro/b: permission denied"},
     [](const At& at) {
       EXPECT_EQ(readFile(at("ro/a")), "hello");
       EXPECT_EQ(kindOf(at("ro/b")), "missing");
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Rename, RenameTest, ::testing::ValuesIn(kRenameCases), caseName);

// Unmounts on the way out, whatever the test did.
struct Mount {
  std::string path;
  // Stays false until the mount call succeeds, so a skipped test unmounts nothing.
  bool mounted = false;
  ~Mount() {
    // MNT_DETACH takes the mount out of the tree even while it is busy. This happens when the test
    // body ends, before TearDown() deletes the directory tree.
    if (mounted) (void)umount2(path.c_str(), MNT_DETACH);
  }
};

// Nothing is copied between file systems by rename; move copies across them.
class CrossFileSystemTest : public ToolTest {};

TEST_F(CrossFileSystemTest, RenameFailsMoveCopies) {
  makeDir(at("mnt"));
  Mount mount{at("mnt")};
  // A new tmpfs is a file system of its own, whatever the temporary directory lies on. Its 32 MiB
  // have room for mnt/a and mnt/c, each a little over 3 MiB.
  if (::mount("tmpfs", mount.path.c_str(), "tmpfs", 0, "size=32m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  mount.mounted = true;
  std::string content;
  // The text runs "0,7919,15838," and so on with growing numbers, so a block that is lost,
  // repeated or out of order changes it.
  for (unsigned long i = 0; content.size() < 3u * 1024 * 1024; ++i) content += std::to_string(i * 7919) + ",";
  writeFile(at("mnt/a"), content);

  EXPECT_EQ(commandEntries({"rename", "mnt/a", "b"}),
            std::vector<std::string>{"rename mnt/a b: invalid cross-device link"});
  EXPECT_EQ(kindOf(at("b")), "missing");

  // The single entry reports that there was no destination to remove; the copy is made all the
  // same.
  EXPECT_EQ(commandEntries({"move", "mnt/a", "b"}),
            std::vector<std::string>{"remove b: no such file or directory"});
  EXPECT_EQ(readFile(at("b")), content);
  // The source is still there after move, with its content unchanged.
  EXPECT_EQ(readFile(at("mnt/a")), content);

  // This is the opposite direction, into the mount. It uses the b that the first move made, so the
  // two calls cannot be swapped.
  EXPECT_EQ(commandEntries({"move", "b", "mnt/c"}),
            std::vector<std::string>{"remove mnt/c: no such file or directory"});
  EXPECT_EQ(readFile(at("mnt/c")), content);
}

}  // namespace
}  // namespace vornelith::testsupport
