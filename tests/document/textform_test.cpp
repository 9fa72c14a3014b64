// Texts with comments and trailing commas, and the writer of a source's own form: what such a
// text reads as, how it fails, and that an unchanged document comes back byte for byte.

#include "document/textform.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "document/object.h"
#include "document_test_util.h"
#include "support/files.h"

namespace vornelith {
namespace {

using testsupport::writeText;

// Checks the reader and the form-keeping writer from both ends. Texts go through readCommented,
// which gives a value tree and, where asked, the place of a failure, whether a comment was met,
// and the SourceForm recorded during the read. The first tests judge the tree, the messages and
// the places. The later ones hand the tree with its form to buildKeptText, either untouched, where
// the output must equal the source, or edited in place, where it is compared with a literal text
// or read again. A form belongs to the read that filled it, so tree and form travel together.
Failure readCommented(const std::string& text, Arena& arena, Value& root, SourceForm* form = nullptr,
                      TextPlace* place = nullptr, bool* saw = nullptr) {
  return parseWhole(
      text, arena, root,
      ReadOptions{.strictEnd = true, .failedAt = place, .comments = true, .sawComments = saw, .form = form});
}

// The text that the form writer gives for `text` read with comments and left unchanged.
std::string keptRoundTrip(const std::string& text, const KeptLayout& layout = {}) {
  Arena arena;
  Value root;
  SourceForm form;
  // A failed read comes back as a marker text, so the caller's comparison with its expected text
  // fails and shows the reader's message, and nothing is written from a tree that was not fully
  // read.
  if (Failure f = readCommented(text, arena, root, &form); !f.ok()) return "<failed: " + f.message() + ">";
  // This is EXPECT and not ASSERT because GoogleTest's fatal assertions return without a value,
  // which a function returning a string cannot do.
  EXPECT_TRUE(form.usable()) << text;
  std::string out;
  buildKeptText(root, form, layout, out);
  return out;
}

struct Commented {
  std::string text;
  std::string plain;  // the same document without comments
  bool comments;      // whether it holds a comment (not only a trailing comma)
};

TEST(CommentedText, ReadsAsTheDocumentWithoutComments) {
  // Beyond plain comments, the cases hold comment marks inside strings, also after an escaped
  // quote that must not end the string, and a comment with a byte that is not UTF-8. A trailing
  // comma alone must leave the flag false.
  const std::vector<Commented> cases = {
      {"// head\n{\"a\": 1}", "{\"a\": 1}", true},
      {"{\"a\": 1 /* after */, /* before */ \"b\": 2}", "{\"a\": 1, \"b\": 2}", true},
      {"{\"a\": [1, 2,], \"b\": {\"c\": 3,},}", "{\"a\": [1, 2], \"b\": {\"c\": 3}}", false},
      {"{\"a\": [1, 2, // two\n]}", "{\"a\": [1, 2]}", true},
      {"{\"url\": \"http://x/*y*/\", \"c\": \"//\"}", "{\"url\": \"http://x/*y*/\", \"c\": \"//\"}", false},
      {"{\"a\": \"\\\"//\", \"b\": 1}", "{\"a\": \"\\\"//\", \"b\": 1}", false},
      {"{/* caf\xc3\xa9 \xff */\"a\": 1}", "{\"a\": 1}", true},
      {"{\"a\": 1}\n// the end, no line feed", "{\"a\": 1}", true},
      {"{\"a\"/**/:/**/1}", "{\"a\": 1}", true},
      {"null // nothing", "null", true},
      {"{\"a\": {},}", "{\"a\": {}}", false},
  };
  for (const Commented& c : cases) {
    Arena arena;
    Value root;
    bool saw = false;
    Failure f = readCommented(c.text, arena, root, nullptr, nullptr, &saw);
    ASSERT_TRUE(f.ok()) << c.text << ": " << f.message();
    EXPECT_EQ(writeText(root), testsupport::roundTrip(c.plain)) << c.text;
    EXPECT_EQ(saw, c.comments) << c.text;
  }
}

struct Refused {
  std::string text;
  std::string message;
  // Line and column both count from 1: in {"a": 1,,} the second comma is the ninth character, so
  // the place is 1, 9.
  size_t line;
  size_t column;
};

TEST(CommentedText, FailsAsTheStrictReaderWithItsPlaces) {
  const std::vector<Refused> cases = {
      {"{\"a\": 1,,}", "invalid character ',' looking for beginning of object key string", 1, 9},
      {"[1,,]", "invalid character ',' looking for beginning of value", 1, 4},
      {"[1,]", "json: cannot unmarshal array where a JSON object is required", 1, 1},
      {"{\"a\": [1,,]}", "invalid character ',' looking for beginning of value", 1, 10},
      {"{,}", "invalid character ',' looking for beginning of object key string", 1, 2},
      {"{\"a\",}", "invalid character ',' after object key", 1, 5},
      {"{\"a\": [,]}", "invalid character ',' looking for beginning of value", 1, 8},
      {"{\"a\": 1 / 2}", "invalid character '/' after object key:value pair", 1, 9},
      {"{\"a\": /* open\n\n 1}", "unexpected EOF", 1, 7},
      {"{\"a\": 1}\n  /* never closed", "unexpected EOF", 2, 3},
      {"/* only", "unexpected EOF", 1, 1},
      {"// only a comment\n", "EOF", 2, 1},
      {"{\"a\": tr/**/ue}", "invalid character ' ' in literal true (expecting 'u')", 1, 9},
      {"{\"a\": 1}\n/x", "invalid character '/' after top-level value", 2, 1},
      {"{\"a\": [1,}", "invalid character '}' looking for beginning of value", 1, 10},
      {"{\"a\": \"\x01\"} // x", "invalid character '\\x01' in string literal", 1, 8},
      {"{\"a\": 1e999,}",
       "json: cannot unmarshal number 1e999 beyond the range of a 64-bit floating-point number", 1, 7},
  };
  for (const Refused& c : cases) {
    Arena arena;
    Value root;
    TextPlace place;
    Failure f = readCommented(c.text, arena, root, nullptr, &place);
    EXPECT_EQ(f.message(), c.message) << c.text;
    EXPECT_EQ(place.line, c.line) << c.text;
    EXPECT_EQ(place.column, c.column) << c.text;
  }
}

TEST(CommentedText, RefusedWithoutTheOption) {
  for (const std::string text : {"{// c\n}", "{\"a\": 1,}", "{\"a\": [1,]}"}) {
    Arena arena;
    Value root;
    // strictEnd is set here as it is in readCommented, so the comments option is what separates
    // the two outcomes.
    EXPECT_FALSE(parseDocument(text, arena, root, ReadOptions{.strictEnd = true}).ok()) << text;
    EXPECT_TRUE(readCommented(text, arena, root).ok()) << text;
  }
}

TEST(CommentedText, NestingLimitHolds) {
  // The limit is 10000 levels. The first text has exactly that many arrays, with a comment that
  // adds no level, and gets as far as the complaint about its root. The second puts an object
  // around 10000 arrays, which makes 10001, and is refused for its depth.
  const std::string deep = std::string(10000, '[') + "/**/" + std::string(10000, ']');
  const std::string deeper = "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  Arena arena;
  Value root;
  EXPECT_EQ(readCommented(deep, arena, root).message(),
            "json: cannot unmarshal array where a JSON object is required");
  EXPECT_EQ(readCommented(deeper, arena, root).message(), "invalid character '[' exceeded max depth");
}

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  // A path that cannot be opened as a directory gives an empty list, so a plain file among the
  // examples adds nothing. A missing test directory is caught by the caller's size check.
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.ends_with(".json")) files.push_back(dir + "/" + name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the list the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(KeptForm, UnchangedFilesComeBackByteForByte) {
  std::vector<std::string> files = filesUnder(VORNELITH_TEST_DATA "/jsonc");
  // Without a least number of files, a wrong or empty directory would let the test pass with
  // nothing compared.
  ASSERT_GE(files.size(), 9u);
  DIR* examples = opendir(VORNELITH_SOURCE_DIR "/examples");
  ASSERT_NE(examples, nullptr);
  while (dirent* e = readdir(examples)) {
    const std::string name = e->d_name;
    // This skips "." and "..", which would otherwise lead the search back to the examples
    // directory itself and to its parent.
    if (name[0] == '.') continue;
    for (const std::string& f : filesUnder(VORNELITH_SOURCE_DIR "/examples/" + name)) files.push_back(f);
  }
  closedir(examples);
  ASSERT_GE(files.size(), 30u);
  for (const std::string& file : files) {
    const std::string text = testsupport::readFile(file);
    EXPECT_EQ(keptRoundTrip(text), text) << file;
  }
}

// Texts the reader accepts, made up of every kind of value, spacing, comment, escape and
// number notation, trailing commas and line ends, with names unique in each object.
class TextMaker {
 public:
  // The whole text follows from the seed, so the seed named in a failure is enough to make the
  // same text again with the same standard library.
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string document() {
    std::string out = trivia();
    object(out, 0);
    out += pick({"", "\n", "\r\n", " // end", "\n/* end */\n", "  \n"});
    return out;
  }

 private:
  // Picks evenly among the entries, so one listed twice is twice as likely: trivia() lists the
  // empty string in two of its ten places and gives it one time in five.
  std::string pick(std::initializer_list<const char*> choices) {
    const size_t i = std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random_);
    return *(choices.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The upper bound is included: upTo(3) gives 0 to 3, so a test for 0 succeeds one time in four.
  size_t upTo(size_t n) { return std::uniform_int_distribution<size_t>(0, n)(random_); }
  // Each line comment here ends with its line feed; without it the comment would swallow the token
  // that follows.
  std::string trivia() {
    return pick({"", "", " ", "\n  ", "\n\t\t", "\r\n    ", " // note\n", "/* a */",
                 "\n  /* two\n lines */\n  ", "\n\n    // own line\n    "});
  }

  void value(std::string& out, size_t depth) {
    // Kinds 0 and 1 are containers. From depth 4 on the range is 2 to 5, scalars only, which ends
    // the recursion: with the root at depth 0, containers nest at most five deep.
    const size_t kind = depth >= 4 ? 2 + upTo(3) : upTo(5);
    if (kind == 0) return object(out, depth + 1);
    if (kind == 1) return array(out, depth + 1);
    if (kind == 2) {
      // Several of these spellings, such as 1.50 or the number of 24 digits, cannot be regained
      // from a double, so they come back only if the writer takes them from the source.
      out += pick({"0", "-0", "1.50", "1e3", "-2.5E-3", "123456789012345678901234", "0.1e+2", "7"});
    } else if (kind == 3) {
      out += pick({"\"\"", "\"a\\/b\"", "\"caf\\u00e9\"", "\"x<y>&z\"", "\"\\\"q\\\"\"", "\"tab\\t\"",
                   "\"\xc3\xa9t\xc3\xa9\"", "\"\\ud83d\\ude00\"", "\"// not /* a comment\""});
    } else {
      out += pick({"true", "false", "null"});
    }
  }

  void object(std::string& out, size_t depth) {
    out += '{';
    const size_t n = upTo(4);
    for (size_t i = 0; i < n; ++i) {
      out += trivia();
      // Unique once decoded: an escape spells the same letter as the plain name would.
      out += pick({"\"n", "\"\\u006e"}) + std::to_string(i) + "\"";
      out += pick({":", ": ", " : ", ":/* c */ "});
      value(out, depth);
      out += pick({"", "", " ", " /* after */"});
      if (i + 1 < n) out += ',';
    }
    // An empty object must not get the comma, since the reader refuses {,}.
    if (n > 0 && upTo(3) == 0) out += ',';
    out += trivia();
    out += '}';
  }

  void array(std::string& out, size_t depth) {
    out += '[';
    const size_t n = upTo(4);
    for (size_t i = 0; i < n; ++i) {
      out += trivia();
      value(out, depth);
      if (i + 1 < n) out += ',';
    }
    // As in objects, the comma needs an element before it: [,] is refused.
    if (n > 0 && upTo(3) == 0) out += ',';
    out += trivia();
    out += ']';
  }

  std::mt19937 random_;
};

TEST(KeptForm, GeneratedTextsComeBackByteForByte) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    const std::string text = TextMaker(seed).document();
    ASSERT_EQ(keptRoundTrip(text), text) << "seed " << seed;
  }
}

Value text(Arena& arena, std::string_view s) {
  // storedString gets a pointer and no length, so it is given the data that storeText returned and
  // not the caller's bytes.
  return Value::storedString(arena.storeText(s.data(), s.size()).data());
}

// Changes every object and array of a document somewhat, as merges do: deletes some members,
// adds others (objects too), replaces values, and makes arrays anew with elements left out or
// added.
void changeAll(Value& root, Arena& arena, unsigned seed) {
  std::mt19937 random(seed);
  // Objects still to be changed. Nested ones are appended as they are met, so the walk goes down
  // without recursion.
  std::vector<Object*> objects{&root.asObject()};
  const auto name = [&](std::string_view s) { return arena.copyString(s); };
  // The loop goes by index because push_back below may move the vector's storage, which would
  // invalidate iterators. The reference o stays good, as it refers to the object and not to the
  // vector's slot.
  for (size_t k = 0; k < objects.size(); ++k) {
    Object& o = *objects[k];
    // Names are gathered before the edits, so each member present at the start is drawn for once,
    // whatever is deleted meanwhile.
    std::vector<std::string_view> names;
    for (const Member& m : o.members()) names.push_back(m.name());
    for (std::string_view n : names) {
      Value& v = *o.find(n);
      // Of six equal draws, one deletes, one puts in a number, and one rebuilds the value if it is
      // an array and else leaves it. The other three keep the value and, if it is an object, queue
      // it for changes of its own.
      switch (random() % 6) {
        case 0: o.remove(n); break;
        case 1: v = Value::number(0.25); break;
        case 2:
          if (v.isArray()) {
            const Array& a = v.asArray();
            // The first element goes and true is added at the end: [1, 2, 3] becomes [2, 3, true],
            // and [] becomes [true]. The elements between are the Values that were read.
            std::vector<Value> items(a.begin(), a.end());
            if (!items.empty()) items.erase(items.begin());
            items.push_back(Value::boolean(true));
            v = Value::array(arena.newArray(items));
          }
          break;
        default:
          if (v.isObject()) objects.push_back(&v.asObject());
          break;
      }
    }
    if (random() % 2 == 0) o.set(name("added"), text(arena, "x<y>\"\n"));
    if (random() % 4 == 0) {
      // The new object is not queued, so it stays as built here. With 1e21, null and -0.0 it holds
      // values for which the source has no spelling.
      Object* fresh = Object::make(arena, {}, false);
      fresh->set(name("k"), Value::number(1e21));
      fresh->set(name("l"), Value::array(arena.newArray(std::vector<Value>{Value(), Value::number(-0.0)})));
      o.set(name("fresh"), Value::object(fresh));
    }
  }
}

TEST(KeptForm, ChangedGeneratedTextsReadAsTheChangedDocument) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    const std::string source = TextMaker(seed).document();
    Arena arena;
    Value root;
    SourceForm form;
    ASSERT_TRUE(readCommented(source, arena, root, &form).ok()) << source;
    changeAll(root, arena, seed);
    std::string out;
    // Every third seed also asks for an indentation of two spaces, so edits and reindenting are
    // tried together.
    buildKeptText(root, form, KeptLayout{.indent = seed % 3 == 0 ? "  " : ""}, out);
    Value again;
    Failure f = readCommented(out, arena, again);
    ASSERT_TRUE(f.ok()) << "seed " << seed << ": " << f.message() << "\n" << source << "\n----\n" << out;
    // The kept text has comments and an order of its own, so its bytes are not predicted. It is
    // read again, and both trees are compared in the writer's canonical form.
    ASSERT_EQ(writeText(again), writeText(root)) << "seed " << seed << "\n" << source << "\n----\n" << out;
  }
}

TEST(KeptForm, DeepDocumentsWithoutRecursion) {
  // The object and 9999 arrays make 10000 levels, the deepest that the reader accepts. The second
  // text reaches the same depth with 9999 objects around an empty one.
  const std::string deep = "{\"a\": " + std::string(9999, '[') + "1" + std::string(9999, ']') + "}\n";
  EXPECT_EQ(keptRoundTrip(deep), deep);
  std::string objects;
  for (int i = 0; i < 9999; ++i) objects += "{\"a\":";
  objects += "{}" + std::string(9999, '}');
  EXPECT_EQ(keptRoundTrip(objects), objects);
}

TEST(KeptForm, NameHeldTwiceKeepsTheLastOne) {
  Arena arena;
  Value root;
  SourceForm form;
  ASSERT_TRUE(readCommented("{\"a\": 1, \"b\": 2, \"a\": 3}", arena, root, &form).ok());
  EXPECT_TRUE(form.repeatsNames());
  std::string out;
  buildKeptText(root, form, {}, out);
  // Even without an edit this source does not come back as it was: the first "a" goes with its
  // comma, and the last one stays at its own place after "b".
  EXPECT_EQ(out, "{\"b\": 2, \"a\": 3}");
}

struct Edit {
  std::string source;
  // A plain function pointer, so the lambdas capture nothing. Null marks the case whose root is no
  // object: there the test puts a new object in its place instead of calling asObject().
  void (*change)(Object& root, Arena& arena);
  std::string expected;
};

TEST(KeptForm, ChangesTouchOnlyWhatChanged) {
  const std::vector<Edit> cases = {
      // A changed value keeps the comment on its line; an equal one keeps its own spelling.
      {"{\n  \"a\": 1, // one\n  \"b\": 1.50\n}\n",
       [](Object& o, Arena&) {
         o.set("a", Value::number(2));
         o.set("b", Value::number(1.5));
       },
       "{\n  \"a\": 2, // one\n  \"b\": 1.50\n}\n"},
      // A deleted member takes its comments along; the last one's comma goes when it is last.
      {"{\n  // about a\n  \"a\": 1, // one\n  \"b\": 2, // two\n  \"c\": 3\n}",
       [](Object& o, Arena&) {
         o.remove("a");
         o.remove("c");
       },
       "{\n  \"b\": 2 // two\n}"},
      // Added members follow, in the layout of their object; end comments stay at the end.
      {"{\n    \"a\": 1\n    // end\n}",
       [](Object& o, Arena& arena) {
         // In the new string the quote and the line feed are escaped, while <, > and & are written
         // as they are.
         o.set("z", text(arena, "x<y>&\"\n"));
         o.set("m", Value::number(1e21));
       },
       "{\n    \"a\": 1,\n    \"z\": \"x<y>&\\\"\\n\",\n    \"m\": 1e+21\n    // end\n}"},
      // A trailing comma stays trailing; a text on one line stays on one line.
      {"{\"a\": [1, 2], \"b\": {},}", [](Object& o, Arena& arena) { o.set("c", text(arena, "caf\xc3\xa9")); },
       "{\"a\": [1, 2], \"b\": {}, \"c\": \"caf\xc3\xa9\",}"},
      {"{\"a\": 1, \"b\": 2}", [](Object& o, Arena&) { o.remove("a"); }, "{\"b\": 2}"},
      // A line comment ends its line whatever the merge puts after it.
      {"{\"a\": 1, // c\n \"b\": 2}", [](Object& o, Arena&) { o.remove("b"); }, "{\"a\": 1 // c\n}"},
      {"{ // c\n\"a\": 1, \"b\": 2}", [](Object& o, Arena&) { o.remove("a"); }, "{ // c\n\"b\": 2}"},
      {"{\"a\":1}",
       [](Object& o, Arena& arena) {
         // The source has no spaces after its colon, and the added member follows that, down to
         // the object inside it.
         Object* inner = Object::make(arena, {}, false);
         inner->set("k", Value::boolean(true));
         o.set("b", Value::object(inner));
       },
       "{\"a\":1,\"b\":{\"k\":true}}"},
      // An object added to a multi-line text opens lines of its own; CRLF stays CRLF.
      {"{\r\n\t\"a\": {}\r\n}\r\n", [](Object& o, Arena&) { o.find("a")->asObject().set("k", Value()); },
       "{\r\n\t\"a\": {\r\n\t\t\"k\": null\r\n\t}\r\n}\r\n"},
      // An object given to a source that was null: on lines of their own, tab-indented.
      {"null\n", nullptr, "{\n\t\"k\": {\n\t\t\"l\": [\n\t\t\t1\n\t\t]\n\t}\n}\n"},
      // An array rebuilt from the same elements keeps theirs, without the ones left out.
      {"{\"l\": [\n  {\"name\": \"x\"}, // x\n  {\"name\": \"y\"}, // y\n  {\"name\": \"z\"}\n]}",
       [](Object& o, Arena& arena) {
         const Array& was = o.find("l")->asArray();
         // These are the first and third elements as read, not copies built anew, so "x" keeps its
         // line and comment while the line of "y" goes with its own.
         const Value kept[] = {was[0], was[2]};
         o.set("l", Value::array(arena.newArray(kept)));
       },
       "{\"l\": [\n  {\"name\": \"x\"}, // x\n  {\"name\": \"z\"}\n]}"},
  };
  for (const Edit& c : cases) {
    Arena arena;
    Value root;
    SourceForm form;
    ASSERT_TRUE(readCommented(c.source, arena, root, &form).ok()) << c.source;
    if (c.change != nullptr) {
      c.change(root.asObject(), arena);
    } else {
      // A merge into an absent source gives it an object of its own.
      Object* inner = Object::make(arena, {}, false);
      inner->set("l", Value::array(arena.newArray(std::vector<Value>{Value::number(1)})));
      Object* top = Object::make(arena, {}, false);
      top->set("k", Value::object(inner));
      root = Value::object(top);
    }
    std::string out;
    buildKeptText(root, form, {}, out);
    EXPECT_EQ(out, c.expected) << c.source;
  }
}

TEST(KeptForm, IndentationAskedFor) {
  const std::string source =
      "{\n\t\"a\": {\n\t\t\"b\": [1,\n\t\t\t2]\n\t\t// end of a\n\t},\n\n\t/* c */\n\t\"c\": 1\n}\n";
  // Each level of tabs turns into two spaces, so the three tabs before the 2 become six. Line
  // breaks, the blank line and the comments stay, and "[1," is not broken up.
  EXPECT_EQ(keptRoundTrip(source, KeptLayout{.indent = "  "}),
            "{\n  \"a\": {\n    \"b\": [1,\n      2]\n    // end of a\n  },\n\n  /* c */\n  \"c\": 1\n}\n");
  std::string canonical = testsupport::roundTrip("{\"a\": {\"b\": [1, 2]}, \"c\": 1}");
  // Works in place on the writer's canonical text, where each array element has a line of its own,
  // unlike the kept form above.
  reindentCanonical(canonical, "  ");
  EXPECT_EQ(canonical, "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"c\": 1\n}\n");
}

}  // namespace
}  // namespace vornelith
