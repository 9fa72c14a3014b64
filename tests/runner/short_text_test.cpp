// How --explain shows a value on one line: JSON, members in name order, cut to about 40 bytes
// at a character boundary.

#include <gtest/gtest.h>

#include <string>

#include "document/arena.h"
#include "document/object.h"
#include "document/reader.h"
#include "runner/explain.h"

namespace vornelith::runner {
namespace {

struct ShortCase {
  const char* name;
  std::string value;  // the JSON text of member "v"
  std::string shown;
};

const ShortCase kShort[] = {
    {"Number", "9007199254740992", "9007199254740992"},
    {"Literals", "[true,false,null]", "[true,false,null]"},
    {"MembersInNameOrder", R"({"b":1,"a":{"c":[]}})", R"({"a":{"c":[]},"b":1})"},
    {"Escapes", R"("a\"b\\c\n")", R"("a\"b\\c\u000a")"},
    {"CutLong", "\"" + std::string(60, 'x') + "\"", "\"" + std::string(36, 'x') + "..."},
    {"CutBeforeCharacter", "\"" + std::string(36, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"",
     "\"" + std::string(36, 'x') + "..."},
    {"CutInsideCharacter", "\"" + std::string(35, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"",
     "\"" + std::string(35, 'x') + "..."},
    {"ExactlyForty", "\"" + std::string(38, 'x') + "\"", "\"" + std::string(38, 'x') + "\""},
    {"DeepList", std::string(100, '[') + std::string(100, ']'), std::string(37, '[') + "..."},
};

TEST(ShortText, OneLine) {
  for (const ShortCase& c : kShort) {
    SCOPED_TRACE(c.name);
    Arena arena;
    Value root;
    ASSERT_TRUE(parseDocument("{\"v\":" + c.value + "}", arena, root).ok());
    EXPECT_EQ(shortText(*root.asObject().find("v")), c.shown);
  }
}

}  // namespace
}  // namespace vornelith::runner
