// How vornelith-run names a place in a document: the path outermost first, an element of a keyed
// list by its key field and value, names quoted where they would read as something else.

#include <gtest/gtest.h>

#include <vector>

#include "runner/warnings.h"

namespace vornelith::runner {
namespace {

struct PathCase {
  const char* name;
  std::vector<PathStep> path;
  const char* text;
};

const PathCase kPaths[] = {
    {"TopLevelMember", {{"port"}}, "port"},
    {"NestedMembers", {{"listen"}, {"port"}}, "listen.port"},
    {"ElementOfArray", {{"c"}, {"items"}, {"a", true, "name"}, {"opts"}}, "c.items[name=a].opts"},
    {"ArrayInElement", {{"containers"}, {"app", true, "name"}, {"ports"}}, "containers[name=app].ports"},
    {"TwoElementLevels",
     {{"g"}, {"x", true, "name"}, {"m"}, {"y", true, "id"}, {"v"}},
     "g[name=x].m[id=y].v"},
    {"ElementLast", {{"users"}, {"u1", true, "id"}}, "users[id=u1]"},
    {"NamesThatReadOtherwise",
     {{"a.b"}, {""}, {"x y"}, {"k=v", true, "f]"}, {"say \"hi\""}},
     "\"a.b\".\"\".\"x y\"[\"f]\"=\"k=v\"].\"say \\\"hi\\\"\""},
};

TEST(PathText, OutermostFirst) {
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pathText(c.path), c.text);
  }
}

}  // namespace
}  // namespace vornelith::runner
