// Documents nested as deep as the reader allows are read and written without exhausting the
// stack.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using testsupport::CaseId;

enum class Shape { Alternating, Arrays, Objects };

struct DeepCase {
  const char* id;
  size_t levels;
  Shape shape;
};

/// Level 1 is the root object. Every object holds the one member "a", every array one element;
/// the innermost level is empty.
class Nesting {
 public:
  explicit Nesting(const DeepCase& c) : levels_(c.levels), shape_(c.shape) {}

  bool isObject(size_t level) const {
    switch (shape_) {
      case Shape::Alternating: return level % 2 == 1;
      case Shape::Arrays: return level == 1;
      case Shape::Objects: return true;
    }
    return true;
  }

  std::string text() const {
    std::string text;
    for (size_t level = 1; level < levels_; ++level) text += isObject(level) ? "{\"a\":" : "[";
    text += isObject(levels_) ? "{}" : "[]";
    for (size_t level = levels_ - 1; level >= 1; --level) text += isObject(level) ? '}' : ']';
    return text;
  }

  /// The written lines: one opening line per level (the innermost holds its empty value),
  /// then one closing line per level from the inside out.
  size_t lineCount() const { return 2 * levels_ - 1; }

  std::string line(size_t index) const {
    if (index < levels_) {
      size_t level = index + 1;
      std::string line(level - 1, '\t');
      if (level > 1 && isObject(level - 1)) line += "\"a\": ";
      if (level == levels_) return line + (isObject(level) ? "{}" : "[]");
      return line + (isObject(level) ? "{" : "[");
    }
    size_t level = levels_ - (index - levels_ + 1);
    return std::string(level - 1, '\t') + (isObject(level) ? "}" : "]");
  }

 private:
  size_t levels_;
  Shape shape_;
};

/// Empty when `written` consists of exactly the expected lines, else the first difference.
std::string layoutProblem(const Nesting& nesting, std::string_view written) {
  size_t expectedLength = 0;
  for (size_t i = 0; i < nesting.lineCount(); ++i) expectedLength += nesting.line(i).size() + 1;
  if (written.size() != expectedLength)
    return "length " + std::to_string(written.size()) + ", expected " + std::to_string(expectedLength);
  size_t start = 0;
  for (size_t i = 0; i < nesting.lineCount(); ++i) {
    size_t end = written.find('\n', start);
    if (end == std::string_view::npos) return "line " + std::to_string(i) + " missing";
    std::string expected = nesting.line(i);
    if (written.substr(start, end - start) != expected)
      return "line " + std::to_string(i) + " is not \"" + expected.substr(0, 40) + "...\"";
    start = end + 1;
  }
  return "";
}

constexpr DeepCase kDeepCases[] = {
    {"Alternating", 10000, Shape::Alternating},
    {"ArraysInObject", 10000, Shape::Arrays},
    {"Objects", 10000, Shape::Objects},
};

class DeepDocumentTest : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepDocumentTest, ReadsAndWrites) {
  Nesting nesting(GetParam());
  std::string written = testsupport::roundTrip(nesting.text());
  ASSERT_FALSE(written.starts_with("<failed")) << written;
  EXPECT_EQ(layoutProblem(nesting, written), "");
  // Spot checks that read well in a failure report.
  EXPECT_TRUE(written.starts_with("{\n\t\"a\": ")) << written.substr(0, 40);
  EXPECT_TRUE(written.ends_with("\n}\n"));

  // The written text is itself within the limit and canonical.
  std::string again = testsupport::roundTrip(written);
  EXPECT_TRUE(again == written) << again.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Nesting, DeepDocumentTest, ::testing::ValuesIn(kDeepCases), CaseId());

TEST(DeepDocumentTest, ExpectedLinesOfAlternatingNesting) {
  // The line generator itself, checked against the layout by hand for the outermost and
  // innermost levels.
  Nesting nesting({"Alternating", 10000, Shape::Alternating});
  EXPECT_EQ(nesting.line(0), "{");
  EXPECT_EQ(nesting.line(1), "\t\"a\": [");
  EXPECT_EQ(nesting.line(2), "\t\t{");
  EXPECT_EQ(nesting.line(3), "\t\t\t\"a\": [");
  EXPECT_EQ(nesting.line(9999), std::string(9999, '\t') + "\"a\": []");
  EXPECT_EQ(nesting.line(10000), std::string(9998, '\t') + "}");
  EXPECT_EQ(nesting.line(19997), "\t]");
  EXPECT_EQ(nesting.line(19998), "}");
}

}  // namespace
}  // namespace vornelith
