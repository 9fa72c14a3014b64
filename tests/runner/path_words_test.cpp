// How vornelith-run names an array and a failure's place: the tool's path, and in words what it
// leaves out.

#include <gtest/gtest.h>

#include <vector>

#include "runner/warnings.h"

namespace vornelith::runner {
namespace {

// One path with the two texts expected for it. `path` runs from the outermost member inward, and a
// step marked true is an array element, named by its value, rather than a member.
struct PathCase {
  const char* name;
  std::vector<PathStep> path;
  bool array;
  const char* tool;
  const char* words;
};

// The tool form is the path reversed, without the name of an array that an element follows: g, x,
// m, y, v gives "v:y:x", and the words then supply m and g, innermost first.
const PathCase kPaths[] = {
    {"TopLevelMember", {{"port"}}, false, "port", ""},
    {"NestedMembers", {{"listen"}, {"port"}}, false, "port:listen", ""},
    {"TopLevelArray", {{"rules"}}, true, "rules", " (array rules)"},
    {"ElementOfArray",
     {{"c"}, {"items"}, {"a", true}, {"opts"}},
     false,
     "opts:a:c",
     " (a: element of array items)"},
    {"ArrayInElement",
     {{"containers"}, {"app", true}, {"ports"}},
     true,
     "ports:app",
     " (array ports; app: element of array containers)"},
    {"TwoElementLevels",
     {{"g"}, {"x", true}, {"m"}, {"y", true}, {"v"}},
     false,
     "v:y:x",
     " (y: element of array m; x: element of array g)"},
};

TEST(PathWords, ToolFormAndWords) {
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolPath(c.path), c.tool);
    EXPECT_EQ(pathWords(c.path, c.array), c.words);
  }
}

}  // namespace
}  // namespace vornelith::runner
