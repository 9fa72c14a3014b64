// Locating paths in a text after it was read: members, elements by key (plain lists and
// directives, the last of several), the deepest step a text holds, and texts that are not well
// formed, which are read as far as they go.

#include "document/locate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornelith {
namespace {

LocateStep member(std::string name) { return LocateStep{std::move(name), std::nullopt}; }
LocateStep element(std::string field, std::string key) {
  return LocateStep{std::move(key), std::move(field)};
}

struct LocateCase {
  const char* name;
  std::string text;
  LocatePath path;
  std::string place;  // "line:column", "" for none
  bool comments = false;
};

const std::string kDeployment = R"({
  "settings": {
    "containers": [
      {"name": "web", "env": {"A": 1}},
      {"env": {"A": 2}, "name": "app"},
      {"name": "app", "env": {"A": 3}}
    ],
    "users": {"prop": "id", "value": [{"id": "u1", "role": "admin"}]}
  },
  "a\u0062c": true
})";

const LocateCase kCases[] = {
    {"Member", kDeployment, {member("settings")}, "2:15"},
    {"Top", kDeployment, {}, "1:1"},
    {"ElementByKey", kDeployment, {member("settings"), member("containers"), element("name", "web")}, "4:7"},
    {"LastOfOneKey",
     kDeployment,
     {member("settings"), member("containers"), element("name", "app"), member("env")},
     "6:30"},
    {"KeyAfterOtherMembers", "[{\"v\":{\"x\":1},\"k\":\"a\"}]", {element("k", "a"), member("v")}, "1:7"},
    {"Directive",
     kDeployment,
     {member("settings"), member("users"), element("id", "u1"), member("role")},
     "8:60"},
    {"EscapedName", kDeployment, {member("abc")}, "10:15"},
    {"DeepestHeld",
     kDeployment,
     {member("settings"), member("containers"), element("name", "db"), member("env")},
     "3:19"},
    {"NoSuchMember", kDeployment, {member("none")}, "1:1"},
    {"ElementOfNoArray", R"({"a": "text"})", {member("a"), element("name", "x")}, "1:7"},
    {"Empty", "", {member("a")}, ""},
    {"OnlySpace", " \n ", {member("a")}, ""},
    {"Comments", "{ // a\n /* b */ \"a\": /* c */ 1}", {member("a")}, "2:23", true},
    {"CommentsNotAsked", "{ /* c */ \"a\": 1}", {member("a")}, "1:1"},
    {"TrailingCommas", "{\"a\": [1, 2,],\n \"b\": {\"c\": 3,},\n}", {member("b"), member("c")}, "2:13", true},
    {"Truncated", R"({"a": {"b": [1, 2)", {member("a"), member("b")}, "1:13"},
    {"Stray", R"({"a": {"b" 1}})", {member("a"), member("b")}, "1:7"},
    {"Garbage", "{\"a\": [1, /, 2], \"b\": 3}", {member("b")}, "1:1"},
    {"UnclosedString", "{\"a\": \"x", {member("a")}, "1:7"},
};

TEST(Locate, EachPathAlone) {
  for (const LocateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<TextPlace> places = locatePaths(c.text, {c.path}, c.comments);
    ASSERT_EQ(places.size(), 1U);
    const TextPlace& p = places[0];
    EXPECT_EQ(p.line == 0 ? "" : std::to_string(p.line) + ":" + std::to_string(p.column), c.place);
    if (p.line > 0) {
      EXPECT_EQ(placeInText(c.text, p.offset).line, p.line);
      EXPECT_EQ(placeInText(c.text, p.offset).column, p.column);
    }
  }
}

// All paths of one text in one call give what each gives alone, in the order asked.
TEST(Locate, AllPathsInOnePass) {
  std::vector<LocatePath> paths;
  std::vector<std::string> want;
  for (const LocateCase& c : kCases) {
    if (c.text != kDeployment) continue;
    paths.push_back(c.path);
    want.push_back(c.place);
  }
  paths.push_back(paths.front());
  want.push_back(want.front());
  std::vector<std::string> got;
  for (const TextPlace& p : locatePaths(kDeployment, paths))
    got.push_back(std::to_string(p.line) + ":" + std::to_string(p.column));
  EXPECT_EQ(got, want);
}

// A path deeper than is followed ends at the step at that depth; a deep text is skipped without
// recursion.
TEST(Locate, DeepPaths) {
  std::string text;
  LocatePath path;
  for (size_t i = 0; i < 3000; ++i) {
    text += "{\"a\":";
    path.push_back(member("a"));
  }
  text += "1" + std::string(3000, '}');
  const TextPlace deep = locatePaths(text, {path})[0];
  EXPECT_EQ(deep.offset, 5 * kLocateDepth);
  const TextPlace skipped = locatePaths("{\"x\":" + text + ",\"b\":2}", {{member("b")}})[0];
  EXPECT_EQ(skipped.offset, 5 + text.size() + 5);
}

}  // namespace
}  // namespace vornelith
