// move: copies the bytes of element 2 into a new file at element 3. The source is examined
// before the destination is deleted, and is never changed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

class MoveTest : public FileCommandTest {};

TEST_P(MoveTest, Case) { runCase(); }

void sourceA(const At& at) { writeFile(at("a"), "hello"); }

void keepD(const At& at) { writeFile(at("d"), "keep", 0666); }

void sourceUnchanged(const At& at) { EXPECT_EQ(readFile(at("a")), "hello"); }

void destinationKept(const At& at) { EXPECT_EQ(readFile(at("d")), "keep"); }

// Keeps the set-id and sticky bits along with the permissions, so a copy that wrongly inherited
// them fails the comparison. Follows links.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Bytes that no off-by-a-block copy reproduces by chance.
std::string severalMegabytes() {
  // 5255225 bytes, which is 57 more than a multiple of 4096, so the copy has to handle a partial
  // last block.
  std::string bytes(5 * 1024 * 1024 + 12345, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps, and the fixed seed gives the same bytes on each call, so a check
    // can generate them again instead of keeping them.
    state = state * 1103515245u + 12345u;
    // The cast keeps bits 23 to 30. The lowest bits of such a generator repeat quickly (the low
    // byte every 256 steps), while bit 23 repeats only after 16 Mi steps, longer than the file.
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

const FileCase kMoveCases[] = {
    {"ToNewDestination",
     sourceA,
     {"move", "a", "d"},
     {"remove d: no such file or directory"},
     [](const At& at) {
       sourceUnchanged(at);
       EXPECT_EQ(readFile(at("d")), "hello");
     }},
    {"OverALongerFile",
     [](const At& at) {
       sourceA(at);
       // 24 bytes against the 5 of "hello": a tail left over from the old text would show.
       writeFile(at("d"), "an older and longer text");
     },
     {"move", "a", "d"},
     {},
     [](const At& at) {
       sourceUnchanged(at);
       EXPECT_EQ(readFile(at("d")), "hello");
     }},
    {"NeitherExists",
     nullptr,
     {"move", "a", "d"},
     {"File  a  Does not exist"},
     [](const At& at) { EXPECT_EQ(kindOf(at("d")), "missing"); }},
    {"MissingSourceKeepsDestination",
     keepD,
     {"move", "a", "d"},
     {"File  a  Does not exist"},
     destinationKept},
    {"DanglingLinkSourceKeepsDestination",
     [](const At& at) {
       // The link itself exists but its target does not, and the expected entry is the one for a
       // missing source.
       makeLink("nowhere", at("a"));
       keepD(at);
     },
     {"move", "a", "d"},
     {"File  a  Does not exist"},
     destinationKept},
    {"SourceDirectoryKeepsDestination",
     [](const At& at) {
       makeDir(at("a"));
       keepD(at);
     },
     {"move", "a", "d"},
     {"read a: is a directory"},
     destinationKept},
    {"SourceDirectoryCreatesNothing",
     [](const At& at) { makeDir(at("a")); },
     {"move", "a", "d"},
     {"read a: is a directory"},
     [](const At& at) { EXPECT_EQ(kindOf(at("d")), "missing"); }},
    {"SourcePathThroughAFile",
     [](const At& at) {
       // A regular file in the middle of the path is a different error from a missing source, and
       // is reported as a failed open.
       writeFile(at("f"), "f");
       keepD(at);
     },
     {"move", "f/x", "d"},
     {"open f/x: not a directory"},
     destinationKept},
    {"OntoEmptyDirectory",
     [](const At& at) {
       sourceA(at);
       makeDir(at("d"));
     },
     {"move", "a", "d"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("d")), "file");
       EXPECT_EQ(readFile(at("d")), "hello");
     }},
    {"OntoNonEmptyDirectory",
     [](const At& at) {
       sourceA(at);
       makeDir(at("d"));
       // The inner file makes the directory impossible to remove. The command still goes on to
       // open d, so two entries are expected.
       writeFile(at("d/x"), "inner");
     },
     {"move", "a", "d"},
     {"remove d: directory not empty", "open d: is a directory"},
     [](const At& at) {
       sourceUnchanged(at);
       EXPECT_EQ(readFile(at("d/x")), "inner");
     }},
    // A name spelled as a folder's ("d/") is no file's to make, as open(2) with O_CREAT says.
    {"OntoMissingFolderName",
     sourceA,
     {"move", "a", "d/"},
     {"remove d/: no such file or directory", "open d/: is a directory"},
     [](const At& at) {
       sourceUnchanged(at);
       EXPECT_EQ(kindOf(at("d")), "missing");
     }},
    {"LinkSourceCopiesTheTarget",
     [](const At& at) {
       writeFile(at("t"), "target bytes");
       makeLink("t", at("a"));
       keepD(at);
     },
     {"move", "a", "d"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("a")), "link");
       EXPECT_EQ(kindOf(at("d")), "file");
       EXPECT_EQ(readFile(at("d")), "target bytes");
     }},
    {"EmptySource",
     [](const At& at) {
       writeFile(at("a"), "");
       keepD(at);
     },
     {"move", "a", "d"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("d")), "file");
       EXPECT_EQ(readFile(at("d")), "");
     }},
    {"SeveralMegabytes",
     [](const At& at) { writeFile(at("a"), severalMegabytes()); },
     {"move", "a", "d"},
     {"remove d: no such file or directory"},
     [](const At& at) {
       // Compared with == inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
       EXPECT_TRUE(readFile(at("d")) == severalMegabytes());
       EXPECT_TRUE(readFile(at("a")) == severalMegabytes());
     }},
    // Deleting the destination would delete the source; nothing is done.
    {"SameText", sourceA, {"move", "a", "a"}, {}, sourceUnchanged},
    {"SameFileUnderTwoNames",
     [](const At& at) {
       sourceA(at);
       // A hard link: the paths differ as text, so only the identity of the file can tell that
       // they are the same.
       ASSERT_EQ(link(at("a").c_str(), at("b").c_str()), 0);
     },
     {"move", "a", "b"},
     {},
     [](const At& at) {
       sourceUnchanged(at);
       struct stat status {};
       ASSERT_EQ(stat(at("b").c_str(), &status), 0);
       // Still two names for one file. Had b been deleted and written anew, the count would be 1
       // even though both contents matched.
       EXPECT_EQ(status.st_nlink, 2u);
     }},
    {"DestinationLinksToSource",
     [](const At& at) {
       sourceA(at);
       // Following l leads to the source, so the move does nothing and l stays a link. A link to
       // some other file is replaced instead, as the next case shows.
       makeLink("a", at("l"));
     },
     {"move", "a", "l"},
     {},
     [](const At& at) {
       sourceUnchanged(at);
       EXPECT_EQ(kindOf(at("l")), "link");
     }},
    {"DestinationLinkIsReplacedNotFollowed",
     [](const At& at) {
       sourceA(at);
       writeFile(at("t"), "other");
       makeLink("t", at("l"));
     },
     {"move", "a", "l"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("l")), "file");
       EXPECT_EQ(readFile(at("l")), "hello");
       EXPECT_EQ(readFile(at("t")), "other");
     }},
    // The copy takes the source's permission bits less the umask, never more: a private file
    // stays private.
    {"PrivateSourceGivesPrivateCopy",
     [](const At& at) { writeFile(at("a"), "secret", 0600); },
     {"move", "a", "d"},
     {"remove d: no such file or directory"},
     [](const At& at) { EXPECT_EQ(modeOf(at("d")), 0600u); },
     false,
     0},
    {"CopyModeIsReducedByTheUmask",
     [](const At& at) {
       // 0777 less the umask 027 gives 0750; the set-id bits in 06000 are not carried over, and
       // neither is the 0600 of the old d.
       writeFile(at("a"), "hello", 06777);
       writeFile(at("d"), "old", 0600);
     },
     {"move", "a", "d"},
     {},
     [](const At& at) { EXPECT_EQ(modeOf(at("d")), 0750u); },
     false,
     027},
    {"UnreadableSourceKeepsDestination",
     [](const At& at) {
       // Needs the unprivileged run, since root may read a file whatever its permission bits say.
       writeFile(at("a"), "hello", 0);
       keepD(at);
     },
     {"move", "a", "d"},
     {"open a: permission denied"},
     destinationKept,
     true},
    // The old file cannot be deleted but can be written: it is emptied before the copy.
    {"StuckDestinationIsEmptied",
     [](const At& at) {
       sourceA(at);
       makeDir(at("ro"));
       writeFile(at("ro/d"), "an older and longer text", 0666);
       // Only after ro/d has been created, as a directory without write permission takes no new
       // files. Deleting needs write permission on the directory, writing only on the file, so the
       // removal fails and the open succeeds.
       changeMode(at("ro"), 0555);
     },
     {"move", "a", "ro/d"},
     {"remove ro/d: permission denied"},
     [](const At& at) { EXPECT_EQ(readFile(at("ro/d")), "hello"); },
     true},
    {"DestinationDirectoryUnwritable",
     [](const At& at) {
       sourceA(at);
       // Nothing has to be put inside, so the directory can be read-only from the start.
       makeDir(at("ro"), 0555);
     },
     {"move", "a", "ro/d"},
     {"remove ro/d: no such file or directory", "open ro/d: permission denied"},
     [](const At& at) { EXPECT_EQ(kindOf(at("ro/d")), "missing"); },
     true},
    {"UnwritableDestination",
     [](const At& at) {
       sourceA(at);
       makeDir(at("ro"));
       // The file's 0444 blocks writing and the directory's 0555 blocks deletion, so both steps
       // fail and the old text survives.
       writeFile(at("ro/d"), "keep", 0444);
       changeMode(at("ro"), 0555);
     },
     {"move", "a", "ro/d"},
     {"remove ro/d: permission denied", "open ro/d: permission denied"},
     [](const At& at) { EXPECT_EQ(readFile(at("ro/d")), "keep"); },
     true},
    // A device is endless or acts when opened: never opened, never copied.
    {"DeviceSourceIsRefused",
     [](const At& at) {
       // Reached through a link, so the check must look at the target's type; reading /dev/zero
       // would never come to an end.
       makeLink("/dev/zero", at("a"));
       keepD(at);
     },
     {"move", "a", "d"},
     {"open a: is a device, not copied"},
     destinationKept},
    {"DeviceSourceCreatesNothing",
     nullptr,
     {"move", "/dev/null", "d"},
     {"open /dev/null: is a device, not copied"},
     [](const At& at) { EXPECT_EQ(kindOf(at("d")), "missing"); }},
};

// caseName turns the name of each row into part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Move, MoveTest, ::testing::ValuesIn(kMoveCases), caseName);

// Sources whose size the system does not know in advance are copied all the same.
class MoveSpecialSourceTest : public ToolTest {};

TEST_F(MoveSpecialSourceTest, KernelFileReportingNoSize) {
  const std::string expected = readFile("/proc/version");
  // Without this, an empty copy of a file read as empty would pass. The reported size is 0, so a
  // copy that relied on it would write nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(commandEntries({"move", "/proc/version", "d"}),
            std::vector<std::string>{"remove d: no such file or directory"});
  EXPECT_EQ(readFile(at("d")), expected);
}

TEST_F(MoveSpecialSourceTest, Pipe) {
  Command options;
  options.input = "bytes through a pipe\n";
  // The path lies under /dev but leads to the tool's standard input, so a refusal of devices must
  // go by the type of the file and not by its path.
  EXPECT_EQ(commandEntries({"move", "/dev/stdin", "d"}, options),
            std::vector<std::string>{"remove d: no such file or directory"});
  EXPECT_EQ(readFile(at("d")), options.input);
}

// The copy gets the source's access list: a private file with a list stays as private.
TEST_F(MoveSpecialSourceTest, AccessListIsCopied) {
  writeFile(at("a"), "private", 0600);
  // Owner rw, user 65534 r, owning group none, mask r, others none.
  const unsigned char list[] = {2,    0, 0, 0,                           // version
                                1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // owner
                                2,    0, 4, 0, 0xfe, 0xff, 0,    0,      // user 65534
                                4,    0, 0, 0, 0xff, 0xff, 0xff, 0xff,   // owning group
                                0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // mask
                                0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // others
  // Not every file system supports access lists, and without one on the source there is nothing to
  // compare.
  if (setxattr(at("a").c_str(), "system.posix_acl_access", list, sizeof list, 0) != 0)
    GTEST_SKIP() << "no access lists here";
  EXPECT_EQ(commandEntries({"move", "a", "d"}),
            std::vector<std::string>{"remove d: no such file or directory"});
  // The list is 44 bytes long; 8 spare bytes leave room for one more entry, which then shows up as
  // a wrong size instead of a failed read.
  unsigned char copied[sizeof list + 8] = {};
  const ssize_t size = getxattr(at("d").c_str(), "system.posix_acl_access", copied, sizeof copied);
  // Also stops at -1, the result when d has no list.
  ASSERT_EQ(size, static_cast<ssize_t>(sizeof list));
  // The explicit length matters, as the lists contain zero bytes that would end a C string early.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied), sizeof list),
            std::string(reinterpret_cast<const char*>(list), sizeof list));
  struct stat status {};
  ASSERT_EQ(stat(at("d").c_str(), &status), 0);
  // With an access list, the group bits of the mode show the mask, here r. So 0640 is right,
  // although a was created with 0600 and its owning group has no access.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace vornelith::testsupport
