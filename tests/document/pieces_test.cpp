// The functions that read and write a document a piece at a time, against the reader and the
// writer: every text that reads is cut into its members and elements at every level, and the
// pieces, parsed or written and joined with the writer's separators, must give buildText's bytes;
// no text that the reader refuses may be accepted by them.

#include "document/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/structure.h"
#include "document_test_util.h"

namespace vornelith {
namespace {

using pieces::Span;

// Below this many containers the join goes down into the pieces; deeper values are written whole.
constexpr size_t kJoinDepth = 48;

void appendTabs(std::string& out, size_t n) { out.append(n, '\t'); }

// An arena for one parse at a time, emptied before each (as a piece's arena is).
Arena& scratchArena() {
  static Arena arena;
  arena.reset();
  return arena;
}

// appendCanonical, checked against parseSpan and appendValueText: both refuse the span or
// both give the same text.
bool appendCanonicalChecked(std::string_view text, Span span, size_t depth, std::string& out) {
  std::string canonical;
  const bool transcoded = pieces::appendCanonical(text, span, depth, canonical);
  Arena& arena = scratchArena();
  Value value;
  const bool parsed = pieces::parseSpan(text, span, depth, arena, value);
  EXPECT_EQ(transcoded, parsed) << text.substr(span.begin, span.size());
  if (!transcoded || !parsed) return false;
  std::string written;
  pieces::appendValueText(value, depth, written);
  EXPECT_EQ(canonical, written);
  out += canonical;
  return true;
}

// The text of the value at `span`, as the writer writes it at `depth`, made from its pieces: an
// object from its members (in name order, a name twice: the last one), an array from its
// elements, anything else by appendCanonical, which must agree with parseSpan and
// appendValueText. Checks keyOf on every element against the parsed element. False where a
// function refused its part.
bool joinPieces(std::string_view text, Span span, size_t depth, std::string& out) {
  const char first = text[span.begin];
  if (first == '{' || first == '[') {
    std::string whole;  // the container whole, too
    (void)appendCanonicalChecked(text, span, depth, whole);
  }
  if (depth < kJoinDepth && first == '{') {
    Arena names;
    std::vector<pieces::MemberSpan> members;
    if (!pieces::splitObject(text, span, names, members)) return false;
    std::stable_sort(
        members.begin(), members.end(),
        [](const pieces::MemberSpan& a, const pieces::MemberSpan& b) { return a.name < b.name; });
    std::vector<pieces::MemberSpan> folded;
    for (const pieces::MemberSpan& m : members) {
      if (!folded.empty() && folded.back().name == m.name) {
        // The value that the later one replaces is read all the same.
        std::string replaced;
        if (!joinPieces(text, folded.back().value, depth + 1, replaced)) return false;
        folded.back() = m;
      } else {
        folded.push_back(m);
      }
    }
    if (folded.empty()) {
      out += "{}";
      return true;
    }
    out += '{';
    for (size_t i = 0; i < folded.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      appendTabs(out, depth + 1);
      pieces::appendNameText(folded[i].name, out);
      if (!joinPieces(text, folded[i].value, depth + 1, out)) return false;
    }
    out += '\n';
    appendTabs(out, depth);
    out += '}';
    return true;
  }
  if (depth < kJoinDepth && first == '[') {
    std::vector<Span> elements;
    if (!pieces::splitArray(text, span, elements)) return false;
    if (elements.empty()) {
      out += "[]";
      return true;
    }
    out += '[';
    for (size_t i = 0; i < elements.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      appendTabs(out, depth + 1);
      if (!joinPieces(text, elements[i], depth + 1, out)) return false;
      // The key of the element, as a lookup in the parsed element finds it.
      for (std::string_view field : {"name", "id", "k"}) {
        Arena& arena = scratchArena();
        Value element;
        std::string_view key;
        const pieces::Key found = pieces::keyOf(text, elements[i], field, arena, key);
        if (!pieces::parseSpan(text, elements[i], depth + 1, arena, element)) {
          EXPECT_EQ(found, pieces::Key::Unusable) << field;
          continue;
        }
        const Value* held = element.isObject() ? element.asObject().find(field) : nullptr;
        if (held != nullptr && held->isString()) {
          EXPECT_EQ(found, pieces::Key::String) << field;
          if (found == pieces::Key::String) {
            EXPECT_EQ(key, held->asString()) << field;
          }
        } else {
          EXPECT_EQ(found, pieces::Key::None) << field;
        }
      }
    }
    out += '\n';
    appendTabs(out, depth);
    out += ']';
    return true;
  }
  return appendCanonicalChecked(text, span, depth, out);
}

// The text that the pieces of `text` make, or why there is none.
std::string joinedText(std::string_view text) {
  Span top;
  if (!pieces::topLevel(text, top)) return "<no top-level value>";
  std::string out;
  if (!joinPieces(text, top, 0, out)) return "<refused>";
  out += '\n';
  return out;
}

// Checks `text` both ways: a text that reads gives the writer's bytes through its pieces; one
// that does not is refused by them (where it is refused for its top-level value's kind, no piece
// is at fault: the pieces of a list are read on their own all the time).
void checkText(std::string_view text) {
  Arena arena;
  Value root;
  const Failure failure = parseDocument(text, arena, root);
  const std::string joined = joinedText(text);
  if (failure.ok()) {
    EXPECT_EQ(joined, testsupport::writeText(root)) << text;
    return;
  }
  if (failure.message().starts_with("json: cannot unmarshal") && failure.message().ends_with("is required"))
    return;
  EXPECT_TRUE(joined.starts_with("<"))
      << "accepted what the reader refuses (" << failure.message() << "): " << text;
}

// Runs `check` with each version of the structural scans that this processor runs.
template <class Check>
void withEveryScan(Check check) {
  std::vector<structure::Version> versions = {structure::Version::Scalar};
#if defined(__SSE2__)
  versions.push_back(structure::Version::Sse2);
  if (structure::hasAvx2()) versions.push_back(structure::Version::Avx2);
#endif
  for (structure::Version v : versions) {
    SCOPED_TRACE(static_cast<int>(v));
    structure::forceVersion(v);
    check();
  }
  structure::forceVersion(structure::Version::Fastest);
}

std::vector<std::filesystem::path> jsonFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {VORNELITH_TEST_DATA, VORNELITH_SOURCE_DIR "/examples"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PiecesTest, EveryFileOfTheTestsAndExamplesGivesTheWritersText) {
  const std::vector<std::filesystem::path> files = jsonFiles();
  ASSERT_GT(files.size(), 100u);
  withEveryScan([&] {
    for (const auto& path : files) {
      SCOPED_TRACE(path.string());
      const std::string text = contentsOf(path);
      checkText(text);
      // As a member's value too: most conformance files hold no object.
      checkText("{\"k\": " + text + "}");
    }
  });
}

// Random documents made to meet the cases where the reader and the writer do something: names
// that sort by their bytes and repeat, escapes, surrogates, bytes that are no UTF-8, characters
// that the writer escapes, numbers in every form, empty and nested containers, all whitespace.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string out;
    space(out);
    object(out, 0);
    space(out);
    return out;
  }

 private:
  size_t below(size_t n) { return static_cast<size_t>(random_() % n); }

  void space(std::string& out) {
    static constexpr const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  ", " \t"};
    out += kSpaces[below(std::size(kSpaces))];
  }

  void string(std::string& out, bool name) {
    static constexpr const char* kParts[] = {"a",
                                             "b",
                                             "ab",
                                             "id",
                                             "name",
                                             "k",
                                             "A",
                                             "z",
                                             "\\\"",
                                             "\\\\",
                                             "\\/",
                                             "\\n",
                                             "\\t",
                                             "\\u0000",
                                             "\\u001f",
                                             "\\u00e9",
                                             "\\u2028",
                                             "\\ud83d\\ude00",
                                             "\\ud800",
                                             "\\udc00x",
                                             "\xc3\xa9",
                                             "\xe2\x80\xa9",
                                             "\xf0\x9f\x98\x80",
                                             "\xff",
                                             "\xc3",
                                             "\xed\xa0\x80",
                                             "<",
                                             ">",
                                             "&",
                                             "\x7f",
                                             " ",
                                             "~",
                                             "0"};
    out += '"';
    const size_t parts = name ? below(3) : below(5);
    for (size_t i = 0; i < parts; ++i) out += kParts[below(std::size(kParts))];
    out += '"';
  }

  void number(std::string& out) {
    static constexpr const char* kNumbers[] = {"0",
                                               "-0",
                                               "1",
                                               "-1",
                                               "10",
                                               "123456789012345",
                                               "1234567890123456",
                                               "12345678901234567890",
                                               "9007199254740993",
                                               "0.5",
                                               "1.0",
                                               "1.50",
                                               "-0.0",
                                               "1e2",
                                               "1E+2",
                                               "1e-7",
                                               "2.5e-3",
                                               "1e21",
                                               "1e-400",
                                               "0.1",
                                               "3.14159265358979323846",
                                               "100000000000000000000000",
                                               "4.9e-324",
                                               "1.7976931348623157e308",
                                               "123.456e7",
                                               "0e0",
                                               "5e-324"};
    if (below(2) == 0) {
      out += kNumbers[below(std::size(kNumbers))];
      return;
    }
    // Digits around the lengths where a number's text stops being its written form.
    const auto digits = [&](size_t n, bool leading) {
      for (size_t i = 0; i < n; ++i)
        out += static_cast<char>('0' + (i == 0 && leading ? 1 + below(9) : below(10)));
    };
    if (below(4) == 0) out += '-';
    if (below(3) == 0) {
      out += '0';
    } else {
      digits(1 + below(18), true);
    }
    if (below(2) == 0) {
      out += '.';
      out.append(below(8), '0');
      digits(1 + below(18), false);
    }
    if (below(5) == 0) {
      out += below(2) == 0 ? 'e' : 'E';
      if (below(2) == 0) out += below(2) == 0 ? '-' : '+';
      digits(1 + below(2), false);
    }
  }

  void value(std::string& out, size_t depth) {
    const size_t kind = below(depth > 5 ? 6 : 9);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += "true"; break;
      case 2: out += "false"; break;
      case 3:
      case 4: number(out); break;
      case 5: string(out, false); break;
      case 6:
      case 7: object(out, depth + 1); break;
      default: array(out, depth + 1); break;
    }
  }

  void object(std::string& out, size_t depth) {
    out += '{';
    const size_t n = below(4) == 0 ? below(14) : below(6);  // now and then more than a few
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      string(out, true);
      space(out);
      out += ':';
      space(out);
      value(out, depth);
      space(out);
    }
    if (n == 0) space(out);
    out += '}';
  }

  void array(std::string& out, size_t depth) {
    out += '[';
    const size_t n = below(5);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      value(out, depth);
      space(out);
    }
    out += ']';
  }

  std::mt19937 random_;
};

TEST(PiecesTest, GeneratedDocumentsGiveTheWritersText) {
  withEveryScan([] {
    for (uint32_t seed = 0; seed < 20000; ++seed) {
      const std::string text = Generator(seed).document();
      Arena arena;
      Value root;
      ASSERT_TRUE(parseDocument(text, arena, root).ok()) << text;  // else the generator is wrong
      std::string written;
      buildText(root, written);
      ASSERT_EQ(joinedText(text), written) << "seed " << seed << ": " << text;
    }
  });
}

// Every cut and many corruptions of a few documents: what the reader refuses, no piece accepts.
TEST(PiecesTest, BrokenTextsAreRefusedWhereTheReaderRefusesThem) {
  std::vector<std::string> texts = {
      R"({"a": [1, -2.5e3, {"b": "c\u00e9\ud83d\ude00"}], "d": {"e": null, "f": true, "g": false}, "h": "x\\y"})",
      "{\"n\":\"\xc3\xa9\",\"m\":[[],{},[{}]],\"o\":0}",
      R"({"a": 1e400, "a": 1})",
  };
  for (uint32_t seed = 0; seed < 8; ++seed) texts.push_back(Generator(seed * 7919).document());
  static constexpr char kBytes[] = {'"', '{', '}', '[', ']', ',', ':', '\\',   '\x01', '\xff',
                                    ' ', 'x', '0', '-', '.', 'e', 'u', '\xc3', '\x80', 'n'};
  withEveryScan([&] {
    for (const std::string& text : texts) {
      for (size_t i = 0; i < text.size(); ++i) {
        checkText(std::string_view(text).substr(0, i));
        for (char c : kBytes) {
          std::string broken = text;
          broken[i] = c;
          checkText(broken);
        }
      }
    }
  });
}

TEST(PiecesTest, SpansAreReadAsTheWholeTextWouldReadThem) {
  struct Case {
    const char* text;
    bool top;       // topLevel finds a value
    size_t topEnd;  // where it ends
  };
  const Case cases[] = {
      {"  {\"a\": 1}  trailing", true, 10},
      {"null", true, 4},
      {"nul", false, 0},
      {"[1, {\"a\": \"]\"}] x", true, 15},
      {"[1, 2}", false, 0},
      {"{\"a\": \"\\\"}\"}", true, 12},
      {"\xef\xbb\xbf{}", false, 0},  // the reader reads no byte order mark
      {"-", false, 0},
      {"12 ", true, 2},
      {"", false, 0},
      {"   ", false, 0},
  };
  for (const Case& c : cases) {
    Span top;
    EXPECT_EQ(pieces::topLevel(c.text, top), c.top) << c.text;
    if (c.top) {
      EXPECT_EQ(top.end, c.topEnd) << c.text;
    }
  }
  // parseSpan takes exactly one value, with nothing around it.
  struct SpanCase {
    const char* text;
    bool reads;
  };
  const SpanCase spans[] = {{"1 2", false},  {" 1", false},    {"1 ", false}, {"[1]", true},
                            {"\"a\"", true}, {"1e999", false}, {"01", false}, {"[1,]", false}};
  for (const SpanCase& c : spans) {
    Arena arena;
    Value v;
    const std::string_view text = c.text;
    EXPECT_EQ(pieces::parseSpan(text, Span{0, text.size()}, 0, arena, v), c.reads) << c.text;
    std::string out = "kept";
    EXPECT_EQ(pieces::appendCanonical(text, Span{0, text.size()}, 0, out), c.reads) << c.text;
    if (!c.reads) {
      EXPECT_EQ(out, "kept");
    }
  }
}

TEST(PiecesTest, TheDepthLimitCountsTheContainersAroundASpan) {
  // The reader opens at most 10000 containers, the top-level one included.
  const std::string inner = std::string(10, '[') + std::string(10, ']');
  Arena arena;
  Value v;
  for (size_t depth : {size_t{0}, size_t{9989}, size_t{9990}, size_t{9991}, size_t{20000}}) {
    const bool fits = depth + 10 <= 10000;
    EXPECT_EQ(pieces::parseSpan(inner, Span{0, inner.size()}, depth, arena, v), fits) << depth;
    std::string out;
    EXPECT_EQ(pieces::appendCanonical(inner, Span{0, inner.size()}, depth, out), fits) << depth;
  }
  // A scalar sits at any depth.
  EXPECT_TRUE(pieces::parseSpan("1", Span{0, 1}, 20000, arena, v));
  // The whole document agrees: an object and 9990 arrays around the span are one too many.
  const std::string whole = "{\"a\":" + std::string(9990, '[') + inner + std::string(9990, ']') + "}";
  EXPECT_EQ(testsupport::readMessage(whole), "invalid character '[' exceeded max depth");
}

TEST(PiecesTest, NamesAreDecodedIntoTheArenaOnlyWhenTheyMustBe) {
  const std::string text = R"({"plain": 1, "esc\u0061ped": 2, "plain": 3})";
  Arena names;
  std::vector<pieces::MemberSpan> members;
  ASSERT_TRUE(pieces::splitObject(text, Span{0, text.size()}, names, members));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "plain");
  EXPECT_EQ(members[0].name.data(), text.data() + 2);  // points into the text
  EXPECT_EQ(members[1].name, "escaped");
  EXPECT_EQ(text.substr(members[2].value.begin, members[2].value.size()), "3");
  // A refusal leaves what was there before.
  members.resize(1);
  const std::string broken = R"({"a": 1, "b" 2})";
  EXPECT_FALSE(pieces::splitObject(broken, Span{0, broken.size()}, names, members));
  EXPECT_EQ(members.size(), 1u);
}

TEST(PiecesTest, ArenaResetReusesItsBlocks) {
  Arena arena;
  std::vector<void*> first;
  // Enough for several blocks, the later ones mapped and filled in pieces.
  for (int i = 0; i < 4000; ++i) first.push_back(arena.allocate(1000));
  void* large = arena.allocate(size_t{8} << 20);  // a block of its own
  static_cast<char*>(large)[0] = 1;
  for (int round = 0; round < 3; ++round) {
    arena.reset();
    for (int i = 0; i < 4000; ++i) {
      void* p = arena.allocate(1000);
      ASSERT_EQ(p, first[static_cast<size_t>(i)]) << round << " " << i;
      std::memset(p, round, 1000);
    }
    // And beyond what was used before, fresh blocks.
    for (int i = 0; i < 3000; ++i) std::memset(arena.allocate(1000), 7, 1000);
  }
  void* growable = arena.allocateGrowable(100);
  arena.reset();
  (void)growable;  // released by the reset: the sanitizer build sees no leak
  EXPECT_EQ(arena.allocate(1000), first[0]);
}

}  // namespace
}  // namespace vornelith
