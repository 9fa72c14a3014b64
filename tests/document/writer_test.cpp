// The writer on values built in memory (what the merge hands it, not only what reading gives),
// writeDocument's use of its output, and readDocument on a descriptor.

#include "document/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "document/reader.h"
#include "document_test_util.h"

namespace vornelith {
namespace {

using namespace std::literals;
using testsupport::CaseId;
using testsupport::writeText;

/// A root object with the given members, in the given order.
Value objectOf(Arena& arena, std::initializer_list<std::pair<std::string_view, Value>> members) {
  std::vector<Member> list;
  for (const auto& [name, value] : members) list.push_back(arena.member(name, value));
  return Value::object(Object::make(arena, list, false));
}

TEST(WriterTest, AbsentRoot) { EXPECT_EQ(writeText(Value()), "null\n"); }

TEST(WriterTest, AppendsToOutput) {
  std::string out = "x";
  buildText(Value(), out);
  EXPECT_EQ(out, "xnull\n");
}

TEST(WriterTest, SortsMembersBuiltInAnyOrder) {
  Arena arena;
  Value root = objectOf(arena, {{"b", Value::number(-0.0)}, {"B", Value::boolean(false)}, {"a", Value()}});
  EXPECT_EQ(writeText(root), "{\n\t\"B\": false,\n\t\"a\": null,\n\t\"b\": -0\n}\n");
}

TEST(WriterTest, SharedArrayWrittenWhereverItIsHeld) {
  Arena arena;
  Value items[] = {Value::number(1), arena.text("x")};
  Value shared = Value::array(arena.newArray(items));
  Value inner = objectOf(arena, {{"s", shared}});
  Value root = objectOf(arena, {{"a", shared}, {"b", inner}, {"c", shared}});
  EXPECT_EQ(
      writeText(root),
      "{\n\t\"a\": [\n\t\t1,\n\t\t\"x\"\n\t],\n\t\"b\": {\n\t\t\"s\": [\n\t\t\t1,\n\t\t\t\"x\"\n\t\t]\n\t},\n"
      "\t\"c\": [\n\t\t1,\n\t\t\"x\"\n\t]\n}\n");
}

// Small objects are written whole when they hold only short scalars, through a frame otherwise;
// a large object's members are walked in its own name order. The text must not show which way
// was taken, whatever holds the small object and however deep it lies.
TEST(WriterTest, SmallObjectsInLargeObjectAndArray) {
  struct Case {
    std::string read;
    std::function<std::string(const std::string& tabs)> written;  // tabs: the member's line
  };
  const std::string longText(70000, 'x');
  const std::vector<Case> cases = {
      {R"({"value":1.5,"unit":"ms","enabled":true,"note":null})",
       [](const std::string& t) {
         return "{\n" + t + "\t\"enabled\": true,\n" + t + "\t\"note\": null,\n" + t +
                "\t\"unit\": \"ms\",\n" + t + "\t\"value\": 1.5\n" + t + "}";
       }},
      {R"({"b":1,"a":2,"b":3})",
       [](const std::string& t) { return "{\n" + t + "\t\"a\": 2,\n" + t + "\t\"b\": 3\n" + t + "}"; }},
      {R"({"v":[1],"a":"x"})",
       [](const std::string& t) {
         return "{\n" + t + "\t\"a\": \"x\",\n" + t + "\t\"v\": [\n" + t + "\t\t1\n" + t + "\t]\n" + t + "}";
       }},
      {R"({"o":{"k":false},"n":0})",
       [](const std::string& t) {
         return "{\n" + t + "\t\"n\": 0,\n" + t + "\t\"o\": {\n" + t + "\t\t\"k\": false\n" + t + "\t}\n" +
                t + "}";
       }},
      {"{}", [](const std::string&) { return std::string("{}"); }},
      {R"({"q\"":"\u0001\u00e9"})",
       [](const std::string& t) { return "{\n" + t + "\t\"q\\\"\": \"\\u0001\u00e9\"\n" + t + "}"; }},
      {R"({"s":")" + longText + R"(","a":1})",
       [&](const std::string& t) {
         return "{\n" + t + "\t\"a\": 1,\n" + t + "\t\"s\": \"" + longText + "\"\n" + t + "}";
       }},
      {"7", [](const std::string&) { return std::string("7"); }},
  };
  // {"big": {"m39": ..., ..., "m00": ...}, "list": [...]}: the large object read in reverse
  // name order, its members and the list's items cycling through the cases.
  constexpr size_t kMembers = 40;
  auto name = [](size_t i) { return std::string(i < 10 ? "\"m0" : "\"m") + std::to_string(i) + "\""; };
  std::string text = R"({"list":[)";
  std::string list = "\t\"list\": [\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    text += (i > 0 ? "," : "") + cases[i].read;
    list += "\t\t" + cases[i].written("\t\t") + (i + 1 < cases.size() ? ",\n" : "\n");
  }
  text += R"(],"big":{)";
  std::string big = "\t\"big\": {\n";
  for (size_t i = kMembers; i-- > 0;) {
    text += name(i) + ":" + cases[i % cases.size()].read;
    text += i > 0 ? "," : "}}";
  }
  for (size_t i = 0; i < kMembers; ++i) {
    big +=
        "\t\t" + name(i) + ": " + cases[i % cases.size()].written("\t\t") + (i + 1 < kMembers ? ",\n" : "\n");
  }
  EXPECT_EQ(testsupport::roundTrip(text), "{\n" + big + "\t},\n" + list + "\t]\n}\n");
}

struct StringCase {
  const char* id;
  std::string_view held;     // bytes as held in the value
  std::string_view written;  // between the quotes
};

// Strings that reading never produces but a writer must still handle.
constexpr StringCase kHeldStrings[] = {
    {"InvalidBytes", "a\xff\xc3(", R"(a\ufffd\ufffd()"},
    {"EncodedSurrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
    {"Overlong", "\xc0\x80", R"(\ufffd\ufffd)"},
    {"TruncatedAtEnd", "ok\xe2\x82", R"(ok\ufffd\ufffd)"},
    {"AboveLargestCodePoint", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"Separators", "\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
    {"Controls", "\0\x01\x0b\x1f\x7f"sv, "\\u0000\\u0001\\u000b\\u001f\x7f"},
    {"WellFormed", "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd", "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd"},
};

class HeldStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(HeldStringTest, WrittenAsNameAndValue) {
  Arena arena;
  Value root = objectOf(arena, {{GetParam().held, arena.text(GetParam().held)}});
  std::string quoted = "\"" + std::string(GetParam().written) + "\"";
  EXPECT_EQ(writeText(root), "{\n\t" + quoted + ": " + quoted + "\n}\n");
}

INSTANTIATE_TEST_SUITE_P(Held, HeldStringTest, ::testing::ValuesIn(kHeldStrings), CaseId());

// The writer copies strings in blocks and handles what stops a block apart: each held string at
// every offset of plain text of many lengths (ASCII around a sequence leaves it as it is), and
// across the end of the segments in which long strings are written.
TEST_P(HeldStringTest, AtEveryOffset) {
  auto padded = [](size_t before, std::string_view middle, size_t after) {
    return std::string(before, 'x').append(middle).append(after, 'y');
  };
  std::vector<std::pair<size_t, size_t>> placements;  // before, after
  for (size_t length = 0; length < 40; ++length)
    for (size_t before = 0; before <= length; ++before) placements.emplace_back(before, length - before);
  for (size_t before = (size_t{1} << 16) - 6; before <= (size_t{1} << 16) + 1; ++before)
    placements.emplace_back(before, 3);
  for (auto [before, after] : placements) {
    Arena arena;
    std::string held = padded(before, GetParam().held, after);
    Value item = arena.text(held);
    Value root = Value::array(arena.newArray(std::span<const Value>(&item, 1)));
    std::string expected = "[\n\t\"" + padded(before, GetParam().written, after) + "\"\n]\n";
    ASSERT_TRUE(writeText(root) == expected) << before << " + " << after;
  }
}

// ---------------------------------------------------------------------------------------------
// writeDocument hands the text to an output in order and reports the output's result.

class RecordingOutput : public Output {
 public:
  /// Refuses the piece after `accepted` pieces; finish() then returns `failure`.
  RecordingOutput(size_t accepted, std::string failure) : accepted_(accepted), failure_(std::move(failure)) {}
  bool append(std::string_view piece) override {
    pieces.emplace_back(piece);
    return pieces.size() <= accepted_;
  }
  Failure finish() override {
    ++finishes;
    return failure_.empty() ? Failure() : Failure(failure_);
  }
  std::string text() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  std::vector<std::string> pieces;
  int finishes = 0;

 private:
  size_t accepted_;
  std::string failure_;
};

/// A document whose text is several megabytes.
void readLarge(Arena& arena, Value& root) {
  std::string text = "{\"a\":[";
  for (int i = 0; i < 200000; ++i) text += "{\"name\":\"<element>\",\"n\":" + std::to_string(i) + "},";
  text += "[]]}";
  ASSERT_TRUE(parseDocument(text, arena, root).ok());
}

TEST(WriteDocumentTest, WholeTextInOrder) {
  Arena arena;
  Value root;
  readLarge(arena, root);
  RecordingOutput output(SIZE_MAX, "");
  EXPECT_TRUE(writeDocument(output, root).ok());
  EXPECT_EQ(output.finishes, 1);
  std::string text = output.text();
  EXPECT_TRUE(text == writeText(root)) << "pieces " << output.pieces.size() << ", bytes " << text.size();
}

TEST(WriteDocumentTest, SmallTextAndAbsentRoot) {
  RecordingOutput output(SIZE_MAX, "");
  EXPECT_TRUE(writeDocument(output, Value()).ok());
  EXPECT_EQ(output.text(), "null\n");
  EXPECT_EQ(output.finishes, 1);
}

TEST(WriteDocumentTest, StopsAtRefusedPieceAndReturnsOutputFailure) {
  Arena arena;
  Value root;
  readLarge(arena, root);
  RecordingOutput output(0, "write out.json: no space left on device");
  Failure result = writeDocument(output, root);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "write out.json: no space left on device");
  EXPECT_EQ(output.pieces.size(), 1u);
  EXPECT_EQ(output.finishes, 1);
}

// ---------------------------------------------------------------------------------------------
// Several threads write the text of one document: the same bytes, in order, whatever their
// number, with the output called by the calling thread alone.

// Forces the writer's thread count for one test, then gives the choice back.
class ForcedThreads {
 public:
  explicit ForcedThreads(unsigned threads) { forceWriterThreads(threads); }
  ~ForcedThreads() { forceWriterThreads(0); }
  ForcedThreads(const ForcedThreads&) = delete;
  ForcedThreads& operator=(const ForcedThreads&) = delete;
};

// Records the pieces as RecordingOutput does, and whether every call came from one thread.
class OneThreadOutput : public RecordingOutput {
 public:
  using RecordingOutput::RecordingOutput;
  bool append(std::string_view piece) override {
    sameThread = sameThread && std::this_thread::get_id() == caller;
    return RecordingOutput::append(piece);
  }
  std::thread::id caller = std::this_thread::get_id();
  bool sameThread = true;
};

std::string text(std::string_view json) {
  Arena arena;
  Value root;
  Failure f = parseDocument(json, arena, root);
  EXPECT_TRUE(f.ok()) << f.message();
  return writeText(root);
}

// Documents that the threads cut at each place they may: the top-level object itself, its
// large arrays and objects, runs of small members between them; with deleted members, names
// given twice, escapes, long strings, empty containers, deep nesting.
std::vector<std::pair<std::string, std::string>> threadedDocuments() {
  std::vector<std::pair<std::string, std::string>> docs;
  std::string flat = "{";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) flat += ',';
    flat += "\"k" + std::to_string((i * 7919) % 3000) + "\":";
    flat += i % 3 == 0 ? "{\"x\":" + std::to_string(i) + ",\"y\":[1,{}]}" : i % 3 == 1 ? "\"<&>\"" : "null";
  }
  docs.emplace_back("large top-level object", flat + "}");
  std::string mixed = "{\"a\":1,\"b\":[";
  for (int i = 0; i < 700; ++i) {
    if (i > 0) mixed += ',';
    mixed += "{\"name\":\"e" + std::to_string(i) + "\",\"v\":[" + std::to_string(i) + ",[],{}]}";
  }
  mixed += "],\"c\":{";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) mixed += ',';
    mixed += (i % 5 == 0 ? "\"d" : "\"n") + std::to_string(i % 400) + "\":" + std::to_string(i);
  }
  mixed += "},\"d\":\"" + std::string(70000, 'q') + "\\n\",\"e\":{},\"f\":[],\"g\":[";
  for (int i = 0; i < 100; ++i) mixed += i > 0 ? ",[[[[\"deep\"]]]]" : "[[[[\"deep\"]]]]";
  mixed += "],\"h\":true}";
  docs.emplace_back("split and whole members, names twice", mixed);
  std::string small = "{\"only\":[";
  for (int i = 0; i < 64; ++i) {
    if (i > 0) small += ',';
    small += std::to_string(i);
  }
  docs.emplace_back("one list just large enough to cut", small + "]}");
  // Objects too large for a plain scan inside the runs: each thread gives them their name order
  // (and folds the names given twice) in memory of the one arena, at once.
  std::string inner = "{\"list\":[";
  for (int i = 0; i < 300; ++i) {
    inner += i > 0 ? ",{" : "{";
    for (int j = 0; j < 24; ++j) {
      if (j > 0) inner += ',';
      inner += "\"m" + std::to_string((j * 7) % 20) + "\":" + std::to_string(i * 100 + j);
    }
    inner += i % 2 == 0 ? ",\"o\":{\"z\":1,\"y\":2,\"x\":3,\"w\":4,\"v\":5,\"u\":6,\"t\":7,\"s\":8,\"r\":9}}"
                        : "}";
  }
  docs.emplace_back("large objects inside the runs, names twice", inner + "]}");
  docs.emplace_back("small", "{\"a\":{\"b\":[1,2]},\"\\u2028\":\"x\"}");
  return docs;
}

TEST(ThreadedWriteTest, SameTextWithAnyThreadCount) {
  for (const auto& [what, json] : threadedDocuments()) {
    const std::string expected = text(json);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      ForcedThreads forced(threads);
      Arena arena;
      Value root;
      ASSERT_TRUE(parseDocument(json, arena, root).ok());
      OneThreadOutput output(SIZE_MAX, "");
      EXPECT_TRUE(writeDocument(output, root).ok());
      EXPECT_TRUE(output.text() == expected) << what << ", " << threads << " threads";
      EXPECT_TRUE(output.sameThread) << what;
      EXPECT_EQ(output.finishes, 1);
    }
  }
}

TEST(ThreadedWriteTest, DeletedMembersAndAddedOnes) {
  // What a merge leaves: members deleted anywhere, at the start of a run too, and added ones.
  Arena arena;
  std::string json = "{";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) json += ',';
    json += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  json += "}";
  Value root;
  ASSERT_TRUE(parseDocument(json, arena, root).ok());
  Object& object = root.asObject();
  for (int i = 0; i < 1000; ++i)
    if (i < 40 || i % 7 == 0 || (i > 500 && i < 620))
      object.remove(std::string("m").append(std::to_string(i)));
  object.set("added", Value::number(1));
  object.set("m3", Value::boolean(true));
  const std::string expected = writeText(root);
  for (unsigned threads : {2u, 5u}) {
    ForcedThreads forced(threads);
    OneThreadOutput output(SIZE_MAX, "");
    EXPECT_TRUE(writeDocument(output, root).ok());
    EXPECT_TRUE(output.text() == expected) << threads << " threads";
  }
}

TEST(ThreadedWriteTest, StopsAtRefusedPiece) {
  Arena arena;
  Value root;
  readLarge(arena, root);
  const std::string whole = writeText(root);
  for (size_t accepted : {0u, 1u, 5u}) {
    ForcedThreads forced(4);
    OneThreadOutput output(accepted, "write out.json: no space left on device");
    Failure result = writeDocument(output, root);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "write out.json: no space left on device");
    EXPECT_EQ(output.pieces.size(), accepted + 1);
    EXPECT_EQ(output.finishes, 1);
    EXPECT_TRUE(whole.starts_with(output.text()));
  }
}

TEST(ThreadedWriteTest, OutputThatThrowsStopsTheThreads) {
  // A failed allocation in the output (an in-place write collects the text) leaves the writer
  // as it leaves one thread: the exception, raised on the calling thread once the others stopped.
  class ThrowingOutput final : public Output {
   public:
    bool append(std::string_view) override {
      if (++calls == 3) throw std::bad_alloc();
      return true;
    }
    Failure finish() override { return Failure(); }
    int calls = 0;
  };
  Arena arena;
  Value root;
  readLarge(arena, root);
  ForcedThreads forced(4);
  ThrowingOutput output;
  EXPECT_THROW((void)writeDocument(output, root), std::bad_alloc);
  EXPECT_EQ(output.calls, 3);
}

// ---------------------------------------------------------------------------------------------
// readDocument reads a whole descriptor.

class ReadDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vornelith-read-XXXXXX";
    fd_ = mkstemp(pattern);
    ASSERT_GE(fd_, 0);
    path_ = pattern;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  /// Replaces the file's content and rewinds it.
  void fill(std::string_view text) {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(pwrite(fd_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    size_ = text.size();
  }
  /// Reads the file from its start, told the size it was filled with unless another is given.
  std::string read() { return read(size_); }
  std::string read(size_t expectedSize) {
    if (lseek(fd_, 0, SEEK_SET) != 0) return "<cannot rewind>";
    Arena arena;
    Value root;
    Failure failure = readDocument(fd_, expectedSize, path_, arena, root);
    return failure.ok() ? writeText(root) : "<failed: " + failure.message() + ">";
  }

  int fd_ = -1;
  std::string path_;
  size_t size_ = 0;
};

TEST_F(ReadDocumentTest, SameAsText) {
  fill(R"({"b":1,"a":"<x>"} trailing)");
  EXPECT_EQ(read(), "{\n\t\"a\": \"\\u003cx\\u003e\",\n\t\"b\": 1\n}\n");
}

TEST_F(ReadDocumentTest, EmptyFile) { EXPECT_EQ(read(), "<failed: EOF>"); }

TEST_F(ReadDocumentTest, ExpectedSizeIsOnlyAHint) {
  // The size a caller saw may be stale (the file grew or shrank since) or unknown (0): the text
  // read is the same, whether it ends inside the first window or beyond it.
  for (const size_t members : {size_t{3}, size_t{40000}}) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"end\":true}";
    fill(text);
    const std::string whole = read(0);
    ASSERT_TRUE(whole.starts_with("{\n\t\"end\": true,\n")) << whole.substr(0, 80);
    for (const size_t hint : {size_t{1}, text.size() / 2, text.size() - 1, text.size(), text.size() + 1,
                              text.size() * 10, kReadWindow, SIZE_MAX})
      EXPECT_EQ(read(hint), whole) << members << " members, told " << hint << " of " << text.size()
                                   << " bytes";
  }
}

TEST_F(ReadDocumentTest, LargeFile) {
  // Larger than any sensible read buffer, so the content arrives in several reads.
  std::string text = "{\"a\":[";
  for (int i = 0; i < 400000; ++i) text += std::to_string(i % 10) + ",";
  text += "0],\"z\":\"end\"}";
  fill(text);
  std::string written = read();
  EXPECT_TRUE(written.ends_with("\t\t0\n\t],\n\t\"z\": \"end\"\n}\n")) << written.substr(0, 100);
}

TEST(ReadDocumentPipeTest, ContentArrivingInPieces) {
  // A pipe has no size to go by and hands the text over in short reads.
  std::string text = "{\"a\":[";
  for (int i = 0; i < 50000; ++i) text += "\"item\",";
  text += "\"last\"]}";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&text, out = ends[1]] {
    for (size_t at = 0; at < text.size(); at += 1000) {
      size_t n = std::min<size_t>(1000, text.size() - at);
      if (write(out, text.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    close(out);
  });
  Arena arena;
  Value root;
  Failure failure = readDocument(ends[0], 0, "pipe", arena, root);
  writer.join();
  close(ends[0]);
  ASSERT_TRUE(failure.ok()) << failure.message();
  ASSERT_TRUE(root.isObject());
  EXPECT_EQ(root.asObject().find("a")->asArray().size(), 50001u);
}

TEST_F(ReadDocumentTest, ReadErrorNamesPath) {
  const char* dir = "/tmp";
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Arena arena;
  Value root;
  Failure failure = readDocument(fd, 0, dir, arena, root);
  close(fd);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.message(), "read /tmp: is a directory");
}

}  // namespace
}  // namespace vornelith
