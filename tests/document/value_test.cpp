// Objects as the merge sees them after reading: unique names, the last duplicate winning, and
// edits that the writer then reflects.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using testsupport::writeText;

Object& parsedObject(Arena& arena, std::string_view text) {
  Value root;
  Failure failure = parseDocument(text, arena, root);
  EXPECT_TRUE(failure.ok()) << failure.message();
  EXPECT_TRUE(root.isObject());
  return root.asObject();
}

std::map<std::string, double> membersOf(const Object& object) {
  std::map<std::string, double> members;
  for (const Member& m : object.members())
    EXPECT_TRUE(members.emplace(std::string(m.name()), m.value.asNumber()).second) << "twice: " << m.name();
  return members;
}

TEST(ObjectTest, DuplicatesFoldedOnLookup) {
  Arena arena;
  Object& object = parsedObject(arena, R"({"a":1,"b":2,"\u0061":3})");
  EXPECT_EQ(object.size(), 2u);
  ASSERT_NE(object.find("a"), nullptr);
  EXPECT_EQ(object.find("a")->asNumber(), 3);
  EXPECT_EQ(object.find("c"), nullptr);
  EXPECT_EQ(membersOf(object), (std::map<std::string, double>{{"a", 3}, {"b", 2}}));
}

TEST(ObjectTest, DuplicatesInLargeObject) {
  // Well beyond the size where a scan over the members stops being the lookup.
  std::string text = "{";
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 50; ++i)
      text += testsupport::numbered("\"k", i) + "\":" + std::to_string(round * 100 + i) + ",";
  text += "\"k0\":-1}";
  Arena arena;
  Object& object = parsedObject(arena, text);
  EXPECT_EQ(object.size(), 50u);
  EXPECT_EQ(object.find("k0")->asNumber(), -1);
  EXPECT_EQ(object.find("k49")->asNumber(), 249);
  EXPECT_EQ(object.find("k50"), nullptr);
  EXPECT_EQ(membersOf(object).size(), 50u);
}

// The index of a large object through its growth, deletions and names set again: every name
// present is found with its own value and no other name is. Enough names that entries of other
// names carry the same tag bits as the one looked up.
TEST(ObjectTest, LargeObjectIndexFindsExactlyItsNames) {
  constexpr int kNames = 200'000;
  Arena arena;
  Value root;
  ASSERT_TRUE(parseDocument(R"({"seed":0})", arena, root).ok());
  Object& object = root.asObject();
  std::vector<std::string> names;
  names.reserve(kNames);
  for (int i = 0; i < kNames; ++i) names.push_back(testsupport::numbered("n", i));
  const auto name = [&names](int i) -> const std::string& { return names[static_cast<size_t>(i)]; };
  for (int i = 0; i < kNames; ++i) object.set(name(i), Value::number(i));
  for (int i = 0; i < kNames; i += 3) ASSERT_TRUE(object.remove(name(i))) << i;
  for (int i = 0; i < kNames; i += 6) object.set(name(i), Value::number(-i));
  for (int i = 0; i < kNames; ++i) {
    const Value* found = object.find(name(i));
    if (i % 3 != 0) {
      ASSERT_NE(found, nullptr) << i;
      ASSERT_EQ(found->asNumber(), i) << i;
    } else if (i % 6 == 0) {
      ASSERT_NE(found, nullptr) << i;
      ASSERT_EQ(found->asNumber(), -i) << i;
    } else {
      ASSERT_EQ(found, nullptr) << i;
    }
    ASSERT_EQ(object.find(testsupport::numbered("m", i)), nullptr) << i;
  }
  EXPECT_EQ(object.size(), size_t{1} + kNames - (kNames + 2) / 3 + (kNames + 5) / 6);
}

// The lookup by a walk of the members answers as find() does, before any folding (names held
// twice: the last value) and after edits (deleted slots, names set again), small and large;
// empty() answers as size() == 0 and folds nothing on the way.
TEST(ObjectTest, LookupByScanAnswersAsFind) {
  const auto valueOf = [](const Value* v) {
    return v == nullptr ? std::string("none") : std::to_string(v->asNumber());
  };
  for (int extra : {1, 8, 30}) {
    std::string text = R"({"k":1,"x":2,"k":3)";
    for (int i = 0; i < extra; ++i)
      text += ",\"" + testsupport::numbered("n", i) + "\":" + std::to_string(10 + i);
    text += R"(,"x":4})";
    const std::vector<std::string> names = {"k",      "x", "n0", testsupport::numbered("n", extra - 1),
                                            "absent", ""};
    for (int stage = 0; stage < 3; ++stage) {
      Arena arena;
      Object& scanned = parsedObject(arena, text);
      Object& found = parsedObject(arena, text);
      if (stage >= 1) {  // deleted slots, one name set again at the end
        for (Object* o : {&scanned, &found}) {
          ASSERT_TRUE(o->remove("k"));
          ASSERT_TRUE(o->remove("n0"));
          o->set("n0", Value::number(-1));
        }
      }
      if (stage == 2) (void)scanned.find("x");  // with the index made
      EXPECT_FALSE(scanned.empty());
      for (const std::string& name : names)
        EXPECT_EQ(valueOf(scanned.findByScan(name)), valueOf(found.find(name)))
            << extra << " " << stage << " " << name;
      EXPECT_EQ(scanned.size(), found.size());
    }
  }
  Arena arena;
  EXPECT_TRUE(parsedObject(arena, "{}").empty());
  Object& twice = parsedObject(arena, R"({"a":1,"a":2})");
  EXPECT_FALSE(twice.empty());
  EXPECT_TRUE(twice.remove("a"));
  EXPECT_TRUE(twice.empty());
}

TEST(ObjectTest, EditsAreWritten) {
  Arena arena;
  Value root;
  ASSERT_TRUE(parseDocument(R"({"c":3,"a":1,"b":2,"a":0})", arena, root).ok());
  Object& object = root.asObject();
  EXPECT_TRUE(object.remove("b"));
  EXPECT_FALSE(object.remove("b"));
  object.set("d", Value::number(4));
  object.set("a", Value::boolean(true));
  EXPECT_EQ(object.size(), 3u);
  EXPECT_EQ(writeText(root), "{\n\t\"a\": true,\n\t\"c\": 3,\n\t\"d\": 4\n}\n");

  object.set("b", arena.text("back"));
  EXPECT_TRUE(object.remove("a"));
  EXPECT_EQ(writeText(root), "{\n\t\"b\": \"back\",\n\t\"c\": 3,\n\t\"d\": 4\n}\n");
}

TEST(ObjectTest, EditsOfLargeObjectAreWritten) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += testsupport::numbered("\"k", i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":100}";
  Arena arena;
  Value root;
  ASSERT_TRUE(parseDocument(text, arena, root).ok());
  Object& object = root.asObject();
  for (int i = 1; i < 40; ++i) {
    if (i != 7) {
      EXPECT_TRUE(object.remove(testsupport::numbered("k", i))) << i;
    }
  }
  object.set("k7", Value::number(7.5));
  object.set("new", Value());
  EXPECT_EQ(writeText(root), "{\n\t\"k0\": 100,\n\t\"k7\": 7.5,\n\t\"new\": null\n}\n");
}

TEST(ObjectTest, WalkSeesEditsMadeDuringIt) {
  // The walk reads the slots afresh at each step: members added on the way (beyond the first
  // capacity, so the slots move) are visited, deleted ones not yet reached are skipped.
  Arena arena;
  Object& object = parsedObject(arena, R"({"a":1,"b":2,"c":3,"a":4})");
  std::string visited;
  for (const Member& m : object.members()) {
    visited += std::string(m.name()) + "=" + std::to_string(static_cast<int>(m.value.asNumber())) + " ";
    if (m.name() == "a") {
      EXPECT_TRUE(object.remove("b"));
      for (int i = 0; i < 6; ++i)
        object.set(arena.copyString(testsupport::numbered("n", i)), Value::number(i));
    }
  }
  EXPECT_EQ(visited, "a=4 c=3 n0=0 n1=1 n2=2 n3=3 n4=4 n5=5 ");
  EXPECT_EQ(object.size(), 8u);
}

// The name order of a large object is made once (when duplicates are folded, or when first
// written) and members added later are merged into it: after any mix of reading with
// duplicates, adding, replacing and deleting, the written members are those of a plain map.
TEST(ObjectTest, LargeObjectsWrittenInNameOrder) {
  std::mt19937 random(7);
  auto name = [&random] {
    // Names that share long prefixes, are prefixes of one another, or differ in high bytes.
    static const char* const kStems[] = {"",       "a", "ab", "abcdefghijklmnopq", "abcdefghijklmnopqr",
                                         "\u00e9", "Z"};
    return std::string(kStems[random() % 7]) + std::to_string(random() % 300);
  };
  for (int round = 0; round < 20; ++round) {
    std::map<std::string, int> expected;
    std::string text = "{";
    const int members = round % 2 == 0 ? 0 : 20 + static_cast<int>(random() % 400);
    for (int i = 0; i < members; ++i) {
      std::string n = name();
      text += (i > 0 ? ",\"" : "\"") + n + "\":" + std::to_string(i);
      expected[n] = i;
    }
    text += "}";
    Arena arena;
    Value root;
    ASSERT_TRUE(parseDocument(text, arena, root).ok()) << text;
    Object& object = root.asObject();
    for (int step = 0; step < 3; ++step) {
      if (step > 0 || round % 4 == 1) testsupport::writeText(root);  // the order made before the edits
      for (int edit = 0; edit < 50; ++edit) {
        std::string n = name();
        if (random() % 3 == 0) {
          EXPECT_EQ(object.remove(n), expected.erase(n) == 1) << n;
        } else {
          object.set(arena.copyString(n), Value::number(1000 + edit));
          expected[n] = 1000 + edit;
        }
      }
      std::string written = "{";
      for (const auto& [n, v] : expected)
        written += std::string(written.size() > 1 ? "," : "") + "\n\t\"" + n + "\": " + std::to_string(v);
      written += expected.empty() ? "}\n" : "\n}\n";
      ASSERT_EQ(testsupport::writeText(root), written) << "round " << round << " step " << step;
    }
  }
}

// Small objects are put in name order by one insertion sort that also meets duplicate names,
// before or after they were folded: either way the members of a plain map, the last value of
// a name winning, and lookups afterwards still see that value.
TEST(ObjectTest, SmallObjectsWithDuplicatesWrittenInNameOrder) {
  static const char* const kNames[] = {"", "a", "ab", "b", "a\\u0000", "\u00e9", "B", "ba"};
  static const std::string kDecoded[] = {"", "a", "ab", "b", std::string("a\0", 2), "\u00e9", "B", "ba"};
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::map<std::string, int> expected;
    std::string text = "{";
    const size_t members = 1 + random() % 8;
    for (size_t i = 0; i < members; ++i) {
      size_t name = random() % 8;
      text += (i > 0 ? ",\"" : "\"") + std::string(kNames[name]) + "\":" + std::to_string(i);
      expected[kDecoded[name]] = static_cast<int>(i);
    }
    text += "}";
    std::string written = "{";
    for (const auto& [n, v] : expected)
      written += std::string(written.size() > 1 ? "," : "") + "\n\t\"" +
                 (n == std::string("a\0", 2) ? "a\\u0000" : n) + "\": " + std::to_string(v);
    written += "\n}\n";
    for (bool foldFirst : {false, true}) {
      Arena arena;
      Value root;
      ASSERT_TRUE(parseDocument(text, arena, root).ok()) << text;
      if (foldFirst) {
        EXPECT_EQ(root.asObject().size(), expected.size()) << text;
      }
      ASSERT_EQ(writeText(root), written) << text << (foldFirst ? " folded first" : "");
      ASSERT_EQ(writeText(root), written) << text << " written twice";
      for (const auto& [n, v] : expected)
        ASSERT_EQ(root.asObject().find(n)->asNumber(), v) << text << " " << n;
      EXPECT_EQ(root.asObject().size(), expected.size()) << text;
    }
  }
}

// Objects of many members are sorted with a radix pass on the first two bytes of the names
// first, smaller ones without: both orders are the plain map's, duplicates folded to the last.
TEST(ObjectTest, NameOrderOfLargeAndVeryLargeObjects) {
  // Empty and one-byte names, a NUL byte (the padding of short keys), bytes of 0x80 and above,
  // long shared prefixes, and duplicates.
  static const char* const kStems[] = {"", "a", "a\\u0000", "ab", "abcdefghijklmnopqrstu", "\u00e9\u00e9",
                                       "Z"};
  static const std::string kDecoded[] = {
      "", "a", std::string("a\0", 2), "ab", "abcdefghijklmnopqrstu", "\u00e9\u00e9", "Z"};
  std::mt19937 random(11);
  for (int members : {500, 70000}) {
    std::map<std::string, int> expected;
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      size_t stem = random() % 7;
      std::string tail =
          random() % 5 == 0 ? "" : std::to_string(random() % static_cast<unsigned>(members / 2));
      text += (i > 0 ? ",\"" : "\"") + std::string(kStems[stem]) + tail + "\":" + std::to_string(i);
      expected[kDecoded[stem] + tail] = i;
    }
    text += "}";
    Arena arena;
    Object& object = parsedObject(arena, text);
    std::vector<std::pair<std::string, int>> want(expected.begin(), expected.end());
    std::vector<std::pair<std::string, int>> fromPointers;
    std::vector<const Member*> sorted;
    object.appendInNameOrder(sorted);
    for (const Member* m : sorted)
      fromPointers.emplace_back(m->name(), static_cast<int>(m->value.asNumber()));
    EXPECT_EQ(fromPointers, want) << members;
    std::vector<std::pair<std::string, int>> fromSlots;
    for (uint32_t slot : object.slotsInNameOrder())
      fromSlots.emplace_back(object.slot(slot).name(), static_cast<int>(object.slot(slot).value.asNumber()));
    EXPECT_EQ(fromSlots, want) << members;
  }
}

TEST(ObjectTest, EmptiedObjectWrittenEmpty) {
  // A small object, and a large one (walked in its own name order when written).
  for (int members : {2, 30}) {
    std::string text = "{\"a\":{\"x\":1,\"x\":2";
    for (int i = 0; i < members; ++i)
      text += ",\"" + testsupport::numbered("x", i) + "\":" + std::to_string(i);
    text += "}}";
    Arena arena;
    Value root;
    ASSERT_TRUE(parseDocument(text, arena, root).ok());
    Object& inner = root.asObject().find("a")->asObject();
    EXPECT_EQ(writeText(root).substr(0, 10), "{\n\t\"a\": {\n") << members;  // the name order is made
    EXPECT_TRUE(inner.remove("x"));
    for (int i = 0; i < members; ++i) EXPECT_TRUE(inner.remove(testsupport::numbered("x", i)));
    EXPECT_EQ(inner.size(), 0u);
    EXPECT_EQ(writeText(root), "{\n\t\"a\": {}\n}\n") << members;
  }
}

// A member holds short names in its own word and longer ones (from 0xffff bytes, or at an
// address beyond 48 bits) through a record: either way the name is the very bytes given. The
// addresses beyond 48 bits are made up and never read.
TEST(MemberTest, NameIsTheViewGiven) {
  static const std::string kBytes(0x10000, 'n');
  struct Case {
    const char* data;
    size_t size;
  };
  const Case cases[] = {
      {nullptr, 0},
      {kBytes.data(), 1},
      {kBytes.data() + 1, 0xfffe},
      {kBytes.data(), 0xffff},
      {kBytes.data(), 0x10000},
      {reinterpret_cast<const char*>(uintptr_t{0xffff800000001000}), 3},
      {reinterpret_cast<const char*>(uintptr_t{1} << 48), 0},
      {reinterpret_cast<const char*>((uintptr_t{1} << 48) - 1), 0xfffe},
      {kBytes.data(), size_t{1} << 40},
  };
  Arena arena;
  for (const Case& c : cases) {
    Member m = arena.member(std::string_view(c.data, c.size), Value::number(7));
    EXPECT_EQ(static_cast<const void*>(m.name().data()), c.data) << c.size;
    EXPECT_EQ(m.name().size(), c.size);
    EXPECT_EQ(m.value.asNumber(), 7);
  }
}

// Names of every length around the packed form's limit, a NUL byte in one, through reading
// (with a duplicate), lookup, edits and writing: in a small object, in large ones (hash index,
// kept name order, members that grow in place) and in one large enough for the radix pass.
TEST(MemberTest, NamesOfAnyLengthReadEditAndWrite) {
  auto quoted = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return q + "\"";
  };
  auto textOf = [&quoted](const std::map<std::string, int>& members) {
    std::string text = "{";
    for (const auto& [n, v] : members)
      text += std::string(text.size() > 1 ? "," : "") + "\n\t" + quoted(n) + ": " + std::to_string(v);
    return text + "\n}\n";
  };
  auto nameOf = [](size_t length) { return ("m25" + std::string(length, 'x')).substr(0, length); };
  const std::string names[] = {nameOf(0),      nameOf(1),       std::string("m2\0x", 4), nameOf(0xfffe),
                               nameOf(0xffff), nameOf(0x10000), nameOf(1 << 20)};
  for (const std::string& name : names) {
    for (int fillers : {2, 5000, 70000}) {
      SCOPED_TRACE(testing::Message() << "name of " << name.size() << " bytes, " << fillers << " others");
      std::map<std::string, int> expected;
      std::string text = "{";
      text.append(quoted(name)).append(":0");
      for (int i = 0; i < fillers; ++i) {
        std::string filler = testsupport::numbered("m", i);
        text.append(",").append(quoted(filler)).append(":").append(std::to_string(i + 1));
        expected[filler] = i + 1;
      }
      text.append(",").append(quoted(name)).append(":-1}");
      expected[name] = -1;
      Arena arena;
      Value root;
      ASSERT_TRUE(parseDocument(text, arena, root).ok());
      Object& object = root.asObject();
      ASSERT_NE(object.find(name), nullptr);
      EXPECT_EQ(object.find(name)->asNumber(), -1);
      EXPECT_EQ(object.size(), expected.size());

      const std::string longer = name + "y";
      object.set(name, Value::number(5));
      object.set(arena.copyString(longer), Value::number(6));
      expected[name] = 5;
      expected[longer] = 6;
      ASSERT_NE(object.find(longer), nullptr);
      EXPECT_EQ(object.find(longer)->asNumber(), 6);
      EXPECT_EQ(writeText(root), textOf(expected));

      EXPECT_TRUE(object.remove(name));
      EXPECT_FALSE(object.remove(name));
      expected.erase(name);
      EXPECT_EQ(object.find(name), nullptr);
      EXPECT_EQ(writeText(root), textOf(expected));
    }
  }
}

// A large document repeats its names, and the reader stores a name it has just seen once: names
// that differ only in their length, their last byte or past the 16th byte must each keep their
// own text, in every object, however their hashes fall.
TEST(MemberTest, RepeatedNamesKeepTheirOwnText) {
  const std::string stem = "abcdefghijklmnopqrs";
  std::vector<std::string> names;
  for (size_t n = 1; n <= stem.size(); ++n) {
    names.push_back(stem.substr(0, n));
    names.push_back(stem.substr(0, n - 1) + "Z");
  }
  names.insert(names.end(),
               {"\xc3\xa9t\xc3\xa9", "a\"b", "tab\there", "x y", std::string("nul\0", 4), "name"});
  // Many more names than the reader keeps, alike in their first eight bytes.
  for (int i = 0; i < 3000; ++i) names.push_back(stem.substr(0, 8) + std::to_string(i * 7919 % 100000));
  auto quoted = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
      if (c == '"')
        q += "\\\"";
      else if (c == '\t')
        q += "\\t";
      else if (c == '\0')
        q += "\\u0000";
      else
        q += c;
    }
    return q + "\"";
  };
  std::mt19937 random(7);
  std::vector<std::vector<size_t>> chosen(30000);
  std::string text = "{\"all\":[";
  for (size_t o = 0; o < chosen.size(); ++o) {
    text += o == 0 ? "{" : ",{";
    for (size_t i = 0, n = 1 + random() % 6; i < n; ++i) {
      chosen[o].push_back(random() % names.size());
      if (i > 0) text += ",";
      // Values of their own fill the reader's first piece of strings, after which names are
      // shared.
      text.append(quoted(names[chosen[o].back()]))
          .append(":\"")
          .append(testsupport::numbered("v", static_cast<long long>(o)))
          .append("\"");
    }
    text += "}";
  }
  text += "]}";
  Arena arena;
  Value root;
  ASSERT_TRUE(parseDocument(text, arena, root).ok());
  const Array& all = root.asObject().find("all")->asArray();
  ASSERT_EQ(all.size(), chosen.size());
  for (size_t o = 0; o < chosen.size(); ++o) {
    // Members in the order read; a name drawn twice is one member, at its first place.
    std::vector<std::string> expected;
    for (size_t k : chosen[o])
      if (std::find(expected.begin(), expected.end(), names[k]) == expected.end())
        expected.push_back(names[k]);
    std::vector<std::string> got;
    for (const Member& m : all[o].asObject().members()) got.emplace_back(m.name());
    ASSERT_EQ(got, expected) << "object " << o;
  }
}

// Growable blocks keep what they hold through every kind of growth: within the C library's
// blocks, across to a mapping of their own, in place, and moved when another block is in the way.
TEST(ArenaTest, GrowableBlocksKeepTheirContents) {
  Arena arena;
  auto fill = [](void* block, size_t from, size_t to, uint32_t seed) {
    auto* words = static_cast<uint32_t*>(block);
    for (size_t i = from / 4; i < to / 4; ++i) words[i] = static_cast<uint32_t>(i) * 2654435761u + seed;
  };
  auto intact = [](const void* block, size_t size, uint32_t seed) {
    const auto* words = static_cast<const uint32_t*>(block);
    for (size_t i = 0; i < size / 4; ++i)
      if (words[i] != static_cast<uint32_t>(i) * 2654435761u + seed) return false;
    return true;
  };
  void* a = arena.allocateGrowable(4000);
  void* b = arena.allocateGrowable(4000);
  fill(a, 0, 4000, 1);
  fill(b, 0, 4000, 2);
  size_t sizeA = 4000;
  size_t sizeB = 4000;
  for (size_t next :
       {size_t{100'000}, size_t{3'000'000}, size_t{5'000'000}, size_t{9'000'000}, size_t{40'000'000}}) {
    a = arena.grow(a, next);
    fill(a, sizeA, next, 1);
    sizeA = next;
    ASSERT_TRUE(intact(a, sizeA, 1)) << next;
    ASSERT_TRUE(intact(b, sizeB, 2)) << next;
    b = arena.grow(b, next / 2);  // right behind a, so that a cannot always grow in place
    fill(b, sizeB, next / 2, 2);
    sizeB = next / 2;
    ASSERT_TRUE(intact(b, sizeB, 2)) << next;
  }
  EXPECT_EQ(arena.grow(a, 1000), a);  // asking for less keeps the block
  ASSERT_TRUE(intact(a, sizeA, 1));
  arena.releaseGrowable(b);
  ASSERT_TRUE(intact(a, sizeA, 1));
}

// Allocations keep their bytes to themselves across the blocks from the C library, the mapped
// blocks that are filled a piece at a time as they are used, and the blocks of their own that
// large requests get, whatever the sizes that straddle a piece or a block.
TEST(ArenaTest, AllocationsNeverOverlap) {
  Arena arena;
  std::vector<std::pair<uint8_t*, size_t>> all;
  const size_t sizes[] = {8, 24, 1000, 4096, 65536, 262144 + 8, 16, 3000000, 40, 2097152};
  size_t total = 0;
  for (size_t i = 0; total < 48'000'000; ++i) {
    const size_t n = sizes[i % std::size(sizes)] + (i % 7) * 8;
    auto* p = static_cast<uint8_t*>(arena.allocate(n));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(all.size() % 251), n);
    all.emplace_back(p, n);
    total += n;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const auto [p, n] = all[i];
    const auto expected = static_cast<uint8_t>(i % 251);
    ASSERT_EQ(p[0], expected) << i;
    ASSERT_EQ(p[n / 2], expected) << i;
    ASSERT_EQ(p[n - 1], expected) << i;
  }
}

// Every kind in its eight bytes: numbers at the edges of the double's range and its signed
// zeros keep their bits, no number is taken for another kind, texts of any length keep theirs.
TEST(ValueTest, KindsAndPayloadsSurvive) {
  Arena arena;
  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            5e-324,
                            -5e-324,
                            1.7976931348623157e308,
                            -1.7976931348623157e308,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            9007199254740993.0};
  for (double d : numbers) {
    Value v = Value::number(d);
    EXPECT_EQ(v.kind(), Kind::Number) << d;
    EXPECT_EQ(std::bit_cast<uint64_t>(v.asNumber()), std::bit_cast<uint64_t>(d)) << d;
  }
  for (uint64_t nan :
       {uint64_t{0x7ff8000000000000}, uint64_t{0xfff8000000000001}, uint64_t{0xffffffffffffffff}}) {
    Value v = Value::number(std::bit_cast<double>(nan));
    EXPECT_EQ(v.kind(), Kind::Number);
    EXPECT_TRUE(std::isnan(v.asNumber()));
  }
  EXPECT_EQ(Value().kind(), Kind::Null);
  EXPECT_TRUE(Value().isNull());
  EXPECT_EQ(Value::boolean(true).kind(), Kind::Bool);
  EXPECT_TRUE(Value::boolean(true).asBool());
  EXPECT_FALSE(Value::boolean(false).asBool());
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{254}, size_t{255}, size_t{256}, size_t{70000}}) {
    std::string text(n, 'q');
    if (n > 0) text.back() = 'z';
    Value v = arena.text(text);
    EXPECT_EQ(v.kind(), Kind::String);
    EXPECT_TRUE(v.isString());
    EXPECT_EQ(v.asString(), text);
    // The reader stores the texts it reads itself, plain and decoded.
    for (const std::string& written : {text, text + "\\n"}) {
      Value root;
      ASSERT_TRUE(parseDocument("{\"t\": [\"" + written + "\"]}", arena, root).ok());
      const Value& read = root.asObject().find("t")->asArray()[0];
      EXPECT_EQ(read.asString(), written == text ? text : text + "\n") << n;
    }
  }
  Array* array = arena.newArray(size_t{0});
  Object* object = Object::make(arena, {}, false);
  EXPECT_EQ(Value::array(array).kind(), Kind::Array);
  EXPECT_EQ(&Value::array(array).asArray(), array);
  EXPECT_EQ(Value::object(object).kind(), Kind::Object);
  EXPECT_EQ(&Value::object(object).asObject(), object);
  EXPECT_FALSE(Value::object(object).isArray());
  EXPECT_FALSE(Value::number(0).isNull());
}

// Equality as JSON values: numbers by value, objects whatever their member order, at any depth.
TEST(ValueTest, EqualValues) {
  struct Pair {
    const char* first;
    const char* second;
    bool equal;
  };
  const Pair pairs[] = {
      {"{\"v\":0}", "{\"v\":-0}", true},
      {"{\"v\":80}", "{\"v\":80.0}", true},
      {"{\"v\":1e2}", "{\"v\":100}", true},
      {"{\"v\":\"80\"}", "{\"v\":80}", false},
      {"{\"v\":null}", "{\"v\":false}", false},
      {"{\"v\":{\"a\":1,\"b\":[1,{\"c\":2}]}}", "{\"v\":{\"b\":[1,{\"c\":2.0}],\"a\":1}}", true},
      {"{\"v\":{\"a\":1}}", "{\"v\":{\"a\":1,\"b\":1}}", false},
      {"{\"v\":{\"a\":1,\"b\":1}}", "{\"v\":{\"a\":1,\"c\":1}}", false},
      {"{\"v\":[1,2]}", "{\"v\":[2,1]}", false},
      {"{\"v\":[1,2]}", "{\"v\":[1,2,3]}", false},
      {"{\"v\":\"a\"}", "{\"v\":\"a \"}", false},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(std::string(pair.first) + " " + pair.second);
    Arena arena;
    Value first, second;
    ASSERT_TRUE(parseDocument(pair.first, arena, first).ok());
    ASSERT_TRUE(parseDocument(pair.second, arena, second).ok());
    EXPECT_EQ(equalValues(first, second), pair.equal);
    EXPECT_EQ(equalValues(second, first), pair.equal);
    EXPECT_TRUE(equalValues(first, first));
  }
  std::string deep;
  for (int i = 0; i < 4990; ++i) deep += "{\"a\":[";
  deep += "1";
  for (int i = 0; i < 4990; ++i) deep += "]}";
  Arena arena;
  Value a, b;
  ASSERT_TRUE(parseDocument(deep, arena, a).ok());
  ASSERT_TRUE(parseDocument(deep, arena, b).ok());
  EXPECT_TRUE(equalValues(a, b));
}

}  // namespace
}  // namespace vornelith
