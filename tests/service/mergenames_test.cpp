// Member names and key values of any length through a merge: names from 0xffff bytes on are
// held differently from shorter ones, which the merge must not notice.

#include <gtest/gtest.h>

#include <string>

#include "mergetesting.h"

namespace {

using vornelith::testsupport::requestFor;
using vornelith::testsupport::textOf;

/// `text` with every "N" replaced by `name`.
std::string withName(std::string text, const std::string& name) {
  for (size_t at = text.find('N'); at != std::string::npos; at = text.find('N', at + name.size()))
    text.replace(at, 1, name);
  return text;
}

TEST(LongNameMerge, ObjectsAndKeyedArrays) {
  const std::string source = R"({"N":{"a":1},"list":[{"name":"N","v":1}]})";
  const std::string delta = R"({"N":{"b":2},"Ny":3,"list":[{"name":"N","v":2},{"name":"Ny","v":4}]})";
  const std::string merged =
      "{\n\t\"N\": {\n\t\t\"a\": 1,\n\t\t\"b\": 2\n\t},\n\t\"Ny\": 3,\n\t\"list\": [\n\t\t{\n\t\t\t\"name\": "
      "\"N\",\n\t\t\t\"v\": 2\n\t\t},\n\t\t{\n\t\t\t\"name\": \"Ny\",\n\t\t\t\"v\": 4\n\t\t}\n\t]\n}\n";
  for (size_t length : {size_t{1}, size_t{0xfffe}, size_t{0xffff}, size_t{0x10000}, size_t{1} << 20}) {
    const std::string name(length, 'k');
    vornelith::Arena arena;
    vornelith::Value s, d;
    ASSERT_TRUE(vornelith::parseDocument(withName(source, name), arena, s).ok());
    ASSERT_TRUE(vornelith::parseDocument(withName(delta, name), arena, d).ok());
    const vornelith::Failure result = vornelith::mergeServiceImpl{}.mergeMaps(s, d, requestFor("add"), arena);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(textOf(s), withName(merged, name)) << "names of " << length << " bytes";
  }
}

}  // namespace
