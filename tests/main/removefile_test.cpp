// removefile: deletes the file, link or empty directory that element 4 names.

#include <gtest/gtest.h>

#include "frontendtest.h"

namespace vornelith::testsupport {
namespace {

// Drives a table of cases through the shared runner: each case builds files in a fresh working
// directory, runs the tool, compares the logged entries with an expected list, then inspects what
// is left on disk. An empty list stands for success, and a failed deletion is one entry that
// repeats the path as it was given.
class RemoveFileTest : public FileCommandTest {};

TEST_P(RemoveFileTest, Case) { runCase(); }

const FileCase kRemoveFileCases[] = {
    {"FileGoesOthersStay",
     [](const At& at) {
       // Elements 2 and 3 name real files here, so the check can show that only element 4 is acted
       // on. The later cases pass the same two names without creating them.
       writeFile(at("a"), "a");
       writeFile(at("b"), "b");
       writeFile(at("f"), "f");
     },
     {"removefile", "a", "b", "f"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("f")), "missing");
       EXPECT_EQ(readFile(at("a")), "a");
       EXPECT_EQ(readFile(at("b")), "b");
     }},
    {"EmptyDirectory",
     [](const At& at) { makeDir(at("e")); },
     {"removefile", "a", "b", "e"},
     {},
     [](const At& at) { EXPECT_EQ(kindOf(at("e")), "missing"); }},
    {"DirectoryNotEmpty",
     [](const At& at) {
       makeDir(at("n"));
       // This file is what makes the deletion fail, and its survival shows that the command does
       // not empty a directory first.
       writeFile(at("n/x"), "x");
     },
     {"removefile", "a", "b", "n"},
     {"remove n: directory not empty"},
     [](const At& at) { EXPECT_EQ(readFile(at("n/x")), "x"); }},
    {"Missing", nullptr, {"removefile", "a", "b", "m"}, {"remove m: no such file or directory"}, nullptr},
    {"PathThroughAFile",
     [](const At& at) { writeFile(at("f"), "f"); },
     {"removefile", "a", "b", "f/x"},
     {"remove f/x: not a directory"},
     [](const At& at) { EXPECT_EQ(kindOf(at("f")), "file"); }},
    {"LinkToFileGoesTargetStays",
     [](const At& at) {
       writeFile(at("t"), "t");
       makeLink("t", at("l"));
     },
     {"removefile", "a", "b", "l"},
     {},
     [](const At& at) {
       // kindOf() does not follow links, so "missing" means that the link itself is gone.
       EXPECT_EQ(kindOf(at("l")), "missing");
       EXPECT_EQ(readFile(at("t")), "t");
     }},
    {"LinkToDirectoryGoesTargetStays",
     [](const At& at) {
       makeDir(at("d"));
       writeFile(at("d/x"), "x");
       makeLink("d", at("l"));
     },
     {"removefile", "a", "b", "l"},
     {},
     [](const At& at) {
       EXPECT_EQ(kindOf(at("l")), "missing");
       EXPECT_EQ(readFile(at("d/x")), "x");
     }},
    {"DanglingLink",
     [](const At& at) { makeLink("nowhere", at("l")); },
     {"removefile", "a", "b", "l"},
     {},
     [](const At& at) { EXPECT_EQ(kindOf(at("l")), "missing"); }},
    // The directory refuses; the reason is the one the file's deletion gave.
    {"FileInUnwritableDirectory",
     [](const At& at) {
       makeDir(at("ro"));
       writeFile(at("ro/f"), "f", 0666);
       // Removing an entry needs write permission on the directory that holds it, and the file's
       // own 0666 rules out its mode as the cause. The bits are taken away last, once the file has
       // been created.
       changeMode(at("ro"), 0555);
     },
     {"removefile", "a", "b", "ro/f"},
     {"remove ro/f: permission denied"},
     [](const At& at) { EXPECT_EQ(kindOf(at("ro/f")), "file"); },
     true},
    {"DirectoryInUnwritableDirectory",
     [](const At& at) {
       makeDir(at("ro"));
       makeDir(at("ro/e"), 0777);
       changeMode(at("ro"), 0555);
     },
     {"removefile", "a", "b", "ro/e"},
     {"remove ro/e: permission denied"},
     [](const At& at) { EXPECT_EQ(kindOf(at("ro/e")), "dir"); },
     true},
};

INSTANTIATE_TEST_SUITE_P(RemoveFile, RemoveFileTest, ::testing::ValuesIn(kRemoveFileCases), caseName);

}  // namespace
}  // namespace vornelith::testsupport
