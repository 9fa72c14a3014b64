// The reader through small windows. Every text of the test data, and texts made to end tokens in
// awkward places, is parsed whole and through windows of a few bytes: the outcome must be the
// same, the message of a failure or the written text of a success. Tiny windows put the end of a
// window at nearly every byte, inside every kind of token.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "document_test_util.h"

namespace vornelith {
namespace {

using testsupport::writeText;

std::string outcome(std::string_view text, size_t window) {
  Arena arena;
  Value root;
  Failure failure = parseDocument(text, arena, root, window);
  return failure.ok() ? writeText(root) : "<failed: " + failure.message() + ">";
}

std::string repeated(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Texts that end, or cut, every kind of token: numbers before a point, an exponent or a digit,
// literals, UTF-8 sequences, escapes and surrogate pairs, out-of-range numbers (also after a
// syntax failure), empty containers, nesting to the limit, text after the top-level value,
// whitespace runs of one, two and more bytes of every kind between tokens.
std::vector<std::string> madeTexts() {
  return {"",
          "  \n\t ",
          "{}",
          " { } trailing",
          "{\"a\":1} garbage",
          "{\"a\":{},\"b\":[],\"c\":[[]],\"d\":[{}],\"e\":{\"f\":{}}}",
          "{\"a\":12.5e+3,\"b\":-0.5E-2,\"c\":[1,2.0,3e1,-0,0.25]}",
          "{\"a\":1e400}",
          "{\"a\":[1,1e400,-1e999]}",
          "{\"a\":1e400,\"b\":x}",
          "{\"a\":1e400,\"b\":1",
          "{\"a\":1.,\"b\":2}",
          "{\"a\":-}",
          "{\"a\":1e+}",
          "{\"a\":01}",
          "123.5e7x",
          "12345",
          "-1 ",
          "1e400",
          "true",
          "{\"a\":true,\"b\":false,\"c\":null}",
          "{\"a\":tru}",
          "{\"a\":falsy}",
          "{\"a\":nul}",
          "null",
          "nul",
          "\"top\"",
          "[1,2]",
          "{\"caf\xc3\xa9\":\"\xe2\x82\xac\xf0\x9f\x98\x80\",\"x\":\"\xe2\x82\"}",
          "{\"a\":\"\xff\xfe\xc3\",\"b\":\"\xf0\x9f\x98\"}",
          "{\"a\":\"\\ud83d\\ude00\",\"b\":\"\\ud800\\u0041\",\"c\":\"\\ud800\",\"d\":\"\\udc00\\ud800x\"}",
          "{\"a\":\"\\ud83d\\uZ\"}",
          "{\"a\":\"\\ud83d\\",
          "{\"a\":\"\\u12G4\"}",
          "{\"a\":\"\\q\"}",
          "{\"a\":\"tab\there\"}",
          "{\"a\\n\\\"b\":\"x\\/y\\\\z\\b\\f\\r\\t\"}",
          "{\"a\" 1}",
          "{\"a\":1 2}",
          "{\"a\":1,}",
          "{,}",
          "[1,]",
          "[}",
          "{]",
          "{\"a\":[1 2]}",
          "{\"a\":1}{",
          "{\"a\":\"" + repeated("long string ", 40) + "\",\"" + repeated("n", 300) +
              "\":" + repeated("9", 300) + "}",
          "{\"a\":" + repeated("[", 9998) + repeated("]", 9998) + "}",
          "{\"a\":" + repeated("[", 10000) + repeated("]", 10000) + "}",
          repeated("[", 10001),
          "\xef\xbb\xbf{}",
          "{'a':1}",
          "{ \"a\" :\t1 ,\n\"b\":\r\n [ 2 ,  3\n\t\t]\n  \n,\t\"c\"  : {  }\r,\"d\":  4,\"e\":5,\"f\": "
          "\n\"g\"}  \n"};
}

// Every JSON text of the test data and the shipped examples, as it is and as the value of a member: most
// conformance texts are no object, and only inside one does the reader go past their first token.
std::vector<std::string> corpusTexts() {
  std::vector<std::string> texts = madeTexts();
  const std::filesystem::path data = VORNELITH_TEST_DATA;
  const std::filesystem::path examples = data.parent_path().parent_path() / "examples";
  for (const std::filesystem::path& root : {data, examples}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      texts.push_back("{\"k\":" + text + "}");
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

TEST(ReadWindow, TinyWindowsGiveTheOutcomeOfTheWholeText) {
  const std::vector<std::string> texts = corpusTexts();
  ASSERT_GT(texts.size(), 1000u);
  for (const std::string& text : texts) {
    const std::string whole = outcome(text, text.size() + 1);
    for (size_t window : {1u, 2u, 3u, 7u, 64u}) {
      ASSERT_EQ(outcome(text, window), whole)
          << "window " << window << ", text " << ::testing::PrintToString(text.substr(0, 200));
    }
  }
}

// The window that readDocument and parseDocument use by default, on texts larger than it: the
// window is reused for the whole text, moving unfinished tokens to its start, and grows for a
// token larger than itself.
TEST(ReadWindow, LongTextsThroughTheDefaultWindow) {
  const std::string big = repeated("x\\n\xe2\x82\xac", kReadWindow);  // escapes and UTF-8 across windows
  const std::vector<std::string> texts = {
      "{\"a\":[" + repeated("\"item\", 12.5e3, true, {\"n\":null}, ", 100000) + "0]}",
      "{\"a\":\"" + big + "\",\"" + big + "\":1}",
      "{\"a\":" + repeated("7", 3 * kReadWindow) + "}",
      "{\"a\":" + repeated("7", 3 * kReadWindow) + "e999}",
      "{\"a\":[" + repeated("1,", kReadWindow) + "1e999,x]}",
      repeated(" ", 3 * kReadWindow) + "{\"b\":1}",
  };
  for (const std::string& text : texts) {
    Arena arena;
    Value root;
    Failure failure = parseDocument(text, arena, root);
    EXPECT_EQ(failure.ok() ? writeText(root) : "<failed: " + failure.message() + ">",
              outcome(text, text.size() + 1))
        << ::testing::PrintToString(text.substr(0, 100));
  }
}

// Text handed over in pieces of at most `piece` bytes, noting the most room the reader asked
// for (the size of its window). With `blocks`, a read after the last piece is a failure: the
// writer of a stream has sent all it will send for now, and the reader must not wait for more.
class PieceSource : public TextSource {
 public:
  explicit PieceSource(std::string_view text, size_t piece = 1000, bool blocks = false)
      : rest_(text), piece_(piece), blocks_(blocks) {}
  Failure read(char* to, size_t room, size_t& n) override {
    largestRoom = std::max(largestRoom, room);
    if (blocks_ && rest_.empty()) return Failure("<blocked for more text>");
    n = std::min({room, rest_.size(), piece_});
    std::memcpy(to, rest_.data(), n);
    rest_.remove_prefix(n);
    return Failure();
  }
  size_t largestRoom = 0;

 private:
  std::string_view rest_;
  size_t piece_;
  bool blocks_;
};

std::string outcomeOfPieces(std::string_view text, size_t window, size_t piece, bool blocks = false) {
  Arena arena;
  Value root;
  PieceSource source(text, piece, blocks);
  Failure failure = parseText(source, window, arena, root);
  return failure.ok() ? writeText(root) : "<failed: " + failure.message() + ">";
}

// Most strings are taken from their first block of 16 bytes at once; through a window of a few
// bytes they never are. Names and values of every length up to 40 with a byte that ends the
// plain run (a quote, an escape, UTF-8 whole, cut or broken, a control byte) at each offset,
// after enough strings that short names are looked up among the recent ones, must read alike.
TEST(ReadWindow, StringsAtBlockEdgesReadAsThroughTinyWindows) {
  std::string filler = "\"f\":[";
  for (int i = 0; i < 12000; ++i)
    filler.append("\"").append(testsupport::numbered("v", 1000000 + i)).append("\",");
  filler += "0]";
  for (std::string_view special :
       {"\\\"", "\\n", "\xc3\xa9", "\xe2\x82\xac", "\xe2\x82", "\xff", "\x01", ""}) {
    for (size_t length = 0; length <= 40; ++length) {
      std::string text = "{" + filler;
      for (size_t before = 0; before <= length; ++before) {
        const std::string body =
            std::string(before, 'n') + std::string(special) + std::string(length - before, 'm');
        const std::string s = std::string("\"").append(body).append("\"");
        text.append(",")
            .append(s)
            .append(":")
            .append(s)
            .append(",\"")
            .append(body)
            .append("x\":[")
            .append(s)
            .append("]");
      }
      text += "}";
      const std::string whole = outcome(text, text.size() + 1);
      ASSERT_EQ(outcome(text, 7), whole) << ::testing::PrintToString(std::string(special)) << " " << length;
      if (special != "\x01") {
        ASSERT_EQ(whole.rfind("<failed", 0), std::string::npos) << whole;
      }
    }
  }
}

// Each read is parsed as it comes, and a token that a short read cuts is taken up again where
// the cut was (inside a string, an escape, a UTF-8 sequence, a run of digits): short reads into
// a roomy window give the same outcome as the whole text.
TEST(ReadWindow, ShortReadsGiveTheOutcomeOfTheWholeText) {
  const std::vector<std::string> texts = corpusTexts();
  for (const std::string& text : texts) {
    const std::string whole = outcome(text, text.size() + 1);
    // Every cut in the short texts; the long ones (nesting to the limit) cut less often.
    for (size_t piece : text.size() < 2048 ? std::vector<size_t>{1, 2, 3} : std::vector<size_t>{61}) {
      ASSERT_EQ(outcomeOfPieces(text, 4096, piece), whole)
          << "pieces of " << piece << ", text " << ::testing::PrintToString(text.substr(0, 200));
    }
  }
}

// A stream whose writer pauses (a pipe from a command still running) is parsed as far as it
// came: a result that the text so far settles ends the read without asking for more.
TEST(ReadStream, SettledResultNeedsNoFurtherRead) {
  const std::string longString = "{\"a\":\"" + repeated("x\xe2\x82\xac\\n", 100000);
  const struct {
    std::string text;
    std::string result;
  } cases[] = {
      {"{\"a\":1}", "{\n\t\"a\": 1\n}\n"},
      {"  {\"a\":[1,{\"b\":null}]} and then",
       "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": null\n\t\t}\n\t]\n}\n"},
      {"{\"a\":x", "<failed: invalid character 'x' looking for beginning of value>"},
      {"\xef\xbb\xbf", "<failed: invalid character '\xc3\xaf' looking for beginning of value>"},
      {longString + "\x01", "<failed: invalid character '\\x01' in string literal>"},
      {longString + "\\q", "<failed: invalid character 'q' in string escape code>"},
      {"{\"a\":\"\\ud800\x01", "<failed: invalid character '\\x01' in string literal>"},
      {"{\"a\":" + repeated("7", 300000) + "x",
       "<failed: invalid character 'x' after object key:value pair>"},
      {"{\"a\":1." + repeated("5", 300000) + "e+" + repeated("1", 300000) + "]",
       "<failed: invalid character ']' after object key:value pair>"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
      EXPECT_EQ(outcomeOfPieces(c.text, kReadWindow, piece, true), c.result)
          << "pieces of " << piece << ", text " << ::testing::PrintToString(c.text.substr(0, 40));
    }
  }
}

// Whitespace belongs to no token: however long a run of it, between any two tokens, the window
// keeps its size.
TEST(ReadWindow, WhitespaceNeverGrowsTheWindow) {
  const std::string gap = repeated(" \n\t", 100000);
  std::string text;
  for (std::string_view token :
       {"{", "\"a\"", ":", "[", "1", ",", "{", "}", "]", ",", "\"b\"", ":", "{", "}", "}"})
    text += gap + std::string(token);
  text += gap;
  Arena arena;
  Value root;
  PieceSource source(text);
  Failure failure = parseText(source, 64, arena, root);
  ASSERT_TRUE(failure.ok()) << failure.message();
  EXPECT_EQ(writeText(root), outcome(text, text.size() + 1));
  EXPECT_LE(source.largestRoom, 64u);
}

}  // namespace
}  // namespace vornelith
