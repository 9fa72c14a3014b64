// The patch engine where case folders cannot go: documents nested as deep as the reader allows,
// and lists long enough to be matched through a hash table.

#include "service/patch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mergetesting.h"

namespace {

using vornelith::Arena;
using vornelith::Failure;
using vornelith::patchDocument;
using vornelith::Value;
using vornelith::testsupport::nestedArrays;
using vornelith::testsupport::textOf;

Value parsed(std::string_view text, Arena& arena) {
  Value root;
  const Failure read = vornelith::parseDocument(text, arena, root);
  EXPECT_TRUE(read.ok()) << read.message();
  return root;
}

TEST(PatchDepth, DeepestPlacesReachedAndNamed) {
  // 4998 lists and their elements, the top level and the innermost object: as deep as a
  // document is read.
  constexpr size_t kPairs = 4998;
  Arena arena;
  Value document = parsed(nestedArrays(kPairs, "\"v\":{\"a\":1}"), arena);
  Value changed = parsed(nestedArrays(kPairs, "\"v\":{\"b\":2}"), arena);
  ASSERT_TRUE(patchDocument(document, changed, arena, {}).ok());
  EXPECT_EQ(textOf(document), textOf(parsed(nestedArrays(kPairs, "\"v\":{\"a\":1,\"b\":2}"), arena)));

  Value clash = parsed(nestedArrays(kPairs, "\"v\":7"), arena);
  const Failure failed = patchDocument(document, clash, arena, {});
  ASSERT_FALSE(failed.ok());
  std::string path;
  for (size_t i = 0; i < kPairs; ++i) path += i == 0 ? "l[name=n]" : ".l[name=n]";
  EXPECT_EQ(failed.message(),
            path + ".v: TypeMismatch: the document holds an object here, the overlay a number");

  // A deep value entering where nothing is, and one replacing a subtree.
  std::string deep;
  for (int i = 0; i < 9990; ++i) deep += "{\"a\":";
  deep += "null";
  for (int i = 0; i < 9990; ++i) deep += "}";
  Value empty = parsed("{}", arena);
  ASSERT_TRUE(patchDocument(empty, parsed(deep, arena), arena, {}).ok());
}

// One overlay of many elements against a long list gives what the same elements give one
// overlay at a time (where each overlay's one element is matched by a scan).
TEST(PatchLongLists, MatchedAsOneElementAtATime) {
  std::string list = "{\"l\":[";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) list += ",";
    // Every tenth name is held twice; some elements hold no key, some a number key.
    if (i % 17 == 0) {
      list += "{\"other\":" + std::to_string(i) + "}";
    } else {
      list += "{\"name\":\"k" + std::to_string(i % 290) + "\",\"v\":" + std::to_string(i) + "}";
    }
  }
  list += "]}";
  std::vector<std::string> elements;
  for (int i = 0; i < 400; i += 3) {
    const std::string key = "\"name\":\"k" + std::to_string(i) + "\"";
    if (i % 9 == 0) {
      elements.push_back("{" + key + ",\"$patch\":\"delete\"}");
    } else if (i % 7 == 0) {
      elements.push_back("{" + key + ",\"$patch\":\"replace\",\"r\":true}");
    } else {
      elements.push_back("{" + key + ",\"w\":" + std::to_string(i) + ",\"v\":null}");
    }
  }
  // A deleted element added again, an added one patched.
  elements.push_back("{\"name\":\"k9\",\"again\":1}");
  elements.push_back("{\"name\":\"k301\",\"more\":1}");

  Arena arena;
  Value atOnce = parsed(list, arena);
  std::string overlay = "{\"l\":[";
  for (size_t i = 0; i < elements.size(); ++i) overlay += (i > 0 ? "," : "") + elements[i];
  ASSERT_TRUE(patchDocument(atOnce, parsed(overlay + "]}", arena), arena, {}).ok());

  Value inTurn = parsed(list, arena);
  for (const std::string& element : elements)
    ASSERT_TRUE(patchDocument(inTurn, parsed("{\"l\":[" + element + "]}", arena), arena, {}).ok());
  EXPECT_EQ(textOf(atOnce), textOf(inTurn));
  EXPECT_NE(textOf(atOnce), textOf(parsed(list, arena)));
}

}  // namespace
