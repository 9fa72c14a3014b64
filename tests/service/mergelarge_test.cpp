// Large objects and keyed arrays through a merge: their members are found through an index,
// which grows as members are added and marks the ones deleted; none of that may show in the
// result. The delta names the source's members in a scattered order, as a real one does.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mergetesting.h"

namespace {

using vornelith::testsupport::requestFor;
using vornelith::testsupport::textOf;

constexpr int kMembers = 20'000;
constexpr int kElements = 6'000;

std::string name(char prefix, int i) { return prefix + std::to_string(i); }

/// An object's text from name -> value text, members in the map's order.
std::string objectText(const std::map<std::string, std::string>& members) {
  std::string text = "{";
  for (const auto& [n, v] : members) text += (text.size() > 1 ? ",\"" : "\"") + n + "\":" + v;
  return text + "}";
}

/// A keyed array's text from the elements' key values and values of "v", in the given order.
std::string listText(const std::vector<std::pair<std::string, int>>& elements) {
  std::string text = "[";
  for (const auto& [key, v] : elements)
    text +=
        (text.size() > 1 ? ",{\"name\":\"" : "{\"name\":\"") + key + "\",\"v\":" + std::to_string(v) + "}";
  return text + "]";
}

/// The text a document's text is written as.
std::string written(const std::string& text) {
  vornelith::Arena arena;
  vornelith::Value root;
  EXPECT_TRUE(vornelith::parseDocument(text, arena, root).ok()) << text.substr(0, 200);
  return textOf(root);
}

/// Where two long texts first differ, with a few lines from there (gtest's own diff of texts
/// this long takes seconds).
std::string firstDifference(const std::string& got, const std::string& expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  return "first difference at byte " + std::to_string(at) + ":\n got: " + got.substr(from, 120) +
         "\n expected: " + expected.substr(from, 120);
}

TEST(LargeMerge, ObjectMembersInEveryMode) {
  std::map<std::string, std::string> source;
  for (int i = 0; i < kMembers; ++i) source[name('k', i)] = std::to_string(i);
  // Every seventh source member, in a scattered order, and names the source lacks among them.
  std::map<int, std::string> touched;  // member number -> its delta value
  std::string delta = "{";
  for (int step = 0; step < kMembers; step += 7) {
    const int i = static_cast<int>((static_cast<long>(step) * 7919) % kMembers);
    touched[i] = std::to_string(-i - 1);
    delta += (delta.size() > 1 ? ",\"" : "\"") + name('k', i) + "\":" + touched[i];
    if (step % 11 == 0) delta += ",\"" + name('x', step) + "\":true";
  }
  delta += "}";

  struct Case {
    const char* mode;
    bool changes;  // touched members take the delta's value (else they are deleted)
    bool adds;     // the names the source lacks are added
  };
  for (const Case& c : {Case{"add", true, true}, Case{"remove", false, false}, Case{"equal", true, false}}) {
    std::map<std::string, std::string> expected = source;
    for (const auto& [i, value] : touched) {
      if (c.changes) {
        expected[name('k', i)] = value;
      } else {
        expected.erase(name('k', i));
      }
    }
    if (c.adds)
      for (int step = 0; step < kMembers; step += 7)
        if (step % 11 == 0) expected[name('x', step)] = "true";

    vornelith::Arena arena;
    vornelith::Value s, d;
    ASSERT_TRUE(vornelith::parseDocument(objectText(source), arena, s).ok());
    ASSERT_TRUE(vornelith::parseDocument(delta, arena, d).ok());
    const vornelith::Failure result =
        vornelith::mergeServiceImpl{}.mergeMaps(s, d, requestFor(c.mode), arena);
    ASSERT_TRUE(result.ok()) << result.message();
    const std::string got = textOf(s);
    const std::string want = written(objectText(expected));
    EXPECT_TRUE(got == want) << c.mode << ", " << firstDifference(got, want);
  }
}

TEST(LargeMerge, KeyedArrayElements) {
  std::vector<std::pair<std::string, int>> source;
  for (int i = 0; i < kElements; ++i) source.emplace_back(name('e', i), i);
  // Every fifth element changed, in a scattered order, and new elements among them.
  std::vector<std::pair<std::string, int>> delta;
  std::vector<std::pair<std::string, int>> expected = source;
  std::vector<std::pair<std::string, int>> added;
  for (int step = 0; step < kElements; step += 5) {
    const int i = static_cast<int>((static_cast<long>(step) * 4099) % kElements);
    delta.emplace_back(name('e', i), -i - 1);
    expected[static_cast<size_t>(i)].second = -i - 1;
    if (step % 3 == 0) {
      delta.emplace_back(name('f', step), step);
      added.emplace_back(name('f', step), step);
    }
  }
  expected.insert(expected.end(), added.begin(), added.end());

  vornelith::Arena arena;
  vornelith::Value s, d;
  ASSERT_TRUE(vornelith::parseDocument("{\"list\":" + listText(source) + "}", arena, s).ok());
  ASSERT_TRUE(vornelith::parseDocument("{\"list\":" + listText(delta) + "}", arena, d).ok());
  const vornelith::Failure result = vornelith::mergeServiceImpl{}.mergeMaps(s, d, requestFor("add"), arena);
  ASSERT_TRUE(result.ok()) << result.message();
  const std::string got = textOf(s);
  const std::string want = written("{\"list\":" + listText(expected) + "}");
  EXPECT_TRUE(got == want) << firstDifference(got, want);
}

}  // namespace
