// Merges documents nested as deep as the reader allows: the merge must neither overflow the
// stack nor lose the path of a failure.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "mergetesting.h"

namespace {

using vornelith::Arena;
using vornelith::Failure;
using vornelith::Value;
using vornelith::testsupport::nestedArrays;
using vornelith::testsupport::requestFor;
using vornelith::testsupport::textOf;

constexpr size_t kMaxOpen = 10000;  // arrays and objects open at once, the top level included

/// {"a":{"a":...inner...}}: `levels` objects, the innermost one being `inner`.
std::string nestedObjects(size_t levels, std::string_view inner) {
  std::string text;
  for (size_t i = 1; i < levels; ++i) text += "{\"a\":";
  text += inner;
  text.append(levels - 1, '}');
  return text;
}

struct Parsed {
  Arena arena;
  Value source, delta;
};

void parseBoth(Parsed& p, const std::string& source, const std::string& delta) {
  Failure f = vornelith::parseDocument(source, p.arena, p.source);
  ASSERT_TRUE(f.ok()) << f.message();
  f = vornelith::parseDocument(delta, p.arena, p.delta);
  ASSERT_TRUE(f.ok()) << f.message();
}

struct DeepCase {
  const char* id;
  const char* mode;
  size_t levels;  // objects from the top down to the one holding x
  const char* sourceInner;
  const char* deltaInner;
  const char* innerAfter;  // text of the innermost object, or nullptr when the merge fails
};

const DeepCase kDeepCases[] = {
    {"AddAtTheBottom", "add", kMaxOpen, R"({"x":1})", R"({"y":2})", "{\n\t\"x\": 1,\n\t\"y\": 2\n}\n"},
    {"RemoveAtTheBottom", "remove", kMaxOpen, R"({"x":1,"y":2})", R"({"x":0})", "{\n\t\"y\": 2\n}\n"},
    {"EqualAtTheBottom", "equal", kMaxOpen, R"({"x":1})", R"({"x":3,"y":2})", "{\n\t\"x\": 3\n}\n"},
    // x holds one more object in the source, so one level less fits.
    {"FailureAtTheBottom", "equal", kMaxOpen - 1, R"({"x":{}})", R"({"x":1})", nullptr},
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.id; }

class DeepObjectMerge : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepObjectMerge, ReachesTheInnermostLevel) {
  const DeepCase& c = GetParam();
  Parsed p;
  parseBoth(p, nestedObjects(c.levels, c.sourceInner), nestedObjects(c.levels, c.deltaInner));
  if (HasFatalFailure()) return;

  const Failure result =
      vornelith::mergeServiceImpl{}.mergeMaps(p.source, p.delta, requestFor(c.mode), p.arena);

  if (c.innerAfter == nullptr) {
    std::string message = "TypeMismatch: x";
    for (size_t i = 1; i < c.levels; ++i) message += ":a";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), message);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.message();
  Value* level = &p.source;
  for (size_t i = 1; i < c.levels; ++i) {
    ASSERT_TRUE(level->isObject()) << "level " << i;
    ASSERT_EQ(level->asObject().size(), 1u) << "level " << i;
    level = level->asObject().find("a");
    ASSERT_NE(level, nullptr) << "level " << i;
  }
  EXPECT_EQ(textOf(*level), c.innerAfter);
}

INSTANTIATE_TEST_SUITE_P(Depth, DeepObjectMerge, ::testing::ValuesIn(kDeepCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.id); });

TEST(DeepArrayMerge, MergesElementsAtEveryLevel) {
  constexpr size_t kPairs = (kMaxOpen - 1) / 2;
  Parsed p;
  parseBoth(p, nestedArrays(kPairs, R"("v":1)"), nestedArrays(kPairs, R"("v":2,"w":3)"));
  if (HasFatalFailure()) return;

  const Failure result =
      vornelith::mergeServiceImpl{}.mergeMaps(p.source, p.delta, requestFor("add"), p.arena);
  ASSERT_TRUE(result.ok()) << result.message();

  Value* level = &p.source;
  for (size_t i = 0; i < kPairs; ++i) {
    ASSERT_TRUE(level->isObject()) << "level " << i;
    Value* array = level->asObject().find("l");
    ASSERT_NE(array, nullptr) << "level " << i;
    ASSERT_TRUE(array->isArray()) << "level " << i;
    ASSERT_EQ(array->asArray().size(), 1u) << "level " << i;
    level = &array->asArray()[0];
  }
  EXPECT_EQ(textOf(*level), "{\n\t\"name\": \"n\",\n\t\"v\": 2,\n\t\"w\": 3\n}\n");
}

// A conflict in the innermost element ends the whole merge; the path names every element on the
// way down by its key value, and no array by its member name.
TEST(DeepArrayMerge, FailureAtTheBottomTravelsUp) {
  constexpr size_t kPairs = (kMaxOpen - 2) / 2;  // v holds one more object in the source
  Parsed p;
  parseBoth(p, nestedArrays(kPairs, R"("v":{})"), nestedArrays(kPairs, R"("v":1)"));
  if (HasFatalFailure()) return;

  const Failure result =
      vornelith::mergeServiceImpl{}.mergeMaps(p.source, p.delta, requestFor("add"), p.arena);

  std::string message = "TypeMismatch: v";
  for (size_t i = 0; i < kPairs; ++i) message += ":n";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), message);
}

}  // namespace
