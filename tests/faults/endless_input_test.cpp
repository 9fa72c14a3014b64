// Sources without end: a device, a FIFO whose writer never stops. A text that breaks the
// grammar, or whose top-level value is complete, ends the read within a chunk, with exactly the
// result that reading the whole text would give. Checked through the tool and, for every
// prefix of many texts, against the reader itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "document/reader.h"
#include "support/files.h"
#include "support/toolrun.h"

namespace {

using namespace vornelith::testsupport;  // NOLINT(google-build-using-namespace)
using vornelith::Arena;
using vornelith::Failure;
using vornelith::Value;

// Feeds a FIFO: `head` once, then `filler` over and over, until stopped. Holds a read end of
// its own, so it never meets a closed pipe, and waits for room without blocking.
class EndlessWriter {
 public:
  EndlessWriter(const std::string& fifo, std::string head, std::string filler)
      : fd_(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)),
        thread_([this, head = std::move(head), filler = std::move(filler)] { feed(head, filler); }) {}
  ~EndlessWriter() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

 private:
  void feed(const std::string& head, const std::string& filler) {
    std::string_view pending = head;
    while (!stop_) {
      if (pending.empty()) pending = filler;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = write(fd_, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct EndlessCase {
  const char* name;
  bool asSource;       // else as the delta
  const char* device;  // a device to read, or nullptr for a FIFO fed with head + filler
  std::string head;
  std::string filler;
  std::string result;  // the result entry; empty: any of the reader's failures
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessSource : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessSource, EndsWithTheReadersResult) {
  const EndlessCase& c = GetParam();
  Scratch dir;
  writeFile(dir / "good.json", "{\"a\":1}");
  std::string endless = c.device != nullptr ? c.device : dir / "fifo";
  if (c.device == nullptr) {
    ASSERT_EQ(mkfifo(endless.c_str(), 0600), 0);
  }
  std::unique_ptr<EndlessWriter> writer;
  if (c.device == nullptr) writer = std::make_unique<EndlessWriter>(endless, c.head, c.filler);

  // The guard kills a run that has not ended after a minute: a guard against a hang, not a
  // measure of speed.
  const Outcome outcome = run(Command{.directory = dir.path(),
                                      .args = {"merge", "+", c.asSource ? endless : "good.json",
                                               c.asSource ? "good.json" : endless, "out.json"},
                                      .guard = std::chrono::minutes(1)});

  ASSERT_EQ(outcome.status, 0) << "killed by the guard: the read did not end";
  const std::vector<std::string> log = logMessages(dir.path());
  ASSERT_EQ(log.size(), 3u);
  if (c.result.empty()) {
    // Random bytes: whatever the first ones are, the reader judged them.
    EXPECT_TRUE(log[2].rfind("invalid character '", 0) == 0 ||
                log[2].rfind("json: cannot unmarshal ", 0) == 0 || log[2] == "<nil>")
        << log[2];
  } else {
    EXPECT_EQ(log[2], c.result);
  }
  if (log[2] != "<nil>") {
    EXPECT_FALSE(exists(dir / "out.json"));
  }
}

const std::string kZeroMessage = "invalid character '\\x00' looking for beginning of value";

INSTANTIATE_TEST_SUITE_P(
    Faults, EndlessSource,
    ::testing::Values(EndlessCase{"DevZeroAsSource", true, "/dev/zero", "", "", kZeroMessage},
                      EndlessCase{"DevZeroAsDelta", false, "/dev/zero", "", "", kZeroMessage},
                      EndlessCase{"DevUrandomAsSource", true, "/dev/urandom", "", "", ""},
                      EndlessCase{"DevUrandomAsDelta", false, "/dev/urandom", "", "", ""},
                      // Valid for several chunks, then broken for ever.
                      EndlessCase{"GarbageAfterLongValidText", true, nullptr,
                                  "{\"a\":[" + repeat("1,", 300000), repeat("x", 4096),
                                  "invalid character 'x' looking for beginning of value"},
                      // A complete object: what follows is never examined.
                      EndlessCase{"CompleteObjectThenEndlessText", false, nullptr, "{\"b\":2}",
                                  repeat("more and more ", 300), "<nil>"},
                      EndlessCase{"TopLevelNumberThenEndlessSpaces", true, nullptr, "12345",
                                  repeat(" ", 4096),
                                  "json: cannot unmarshal number where a JSON object is required"}),
    [](const ::testing::TestParamInfo<EndlessCase>& testInfo) { return std::string(testInfo.param.name); });

// --- The reader on prefixes -----------------------------------------------------------------

std::string resultOf(const Failure& f) { return f.ok() ? "<ok>" : f.message(); }

std::string parseWhole(std::string_view text) {
  Arena arena;
  Value root;
  return resultOf(vornelith::parseDocument(text, arena, root));
}

// A source that holds the first bytes of a text and cannot tell what follows them: reading past
// them fails with kUnknown.
class PrefixSource : public vornelith::TextSource {
 public:
  explicit PrefixSource(std::string_view prefix) : rest_(prefix) {}
  Failure read(char* to, size_t room, size_t& n) override {
    if (rest_.empty()) return Failure(std::string(kUnknown));
    n = std::min(room, rest_.size());
    std::copy_n(rest_.data(), n, to);
    rest_.remove_prefix(n);
    return Failure();
  }
  static constexpr std::string_view kUnknown = "<what follows>";

 private:
  std::string_view rest_;
};

// The reader's result from a prefix alone, or "unknown" when it needs what follows. The window
// is the prefix's size, so the reader sees the whole prefix before it must ask for more.
std::string parsePrefix(std::string_view text) {
  Arena arena;
  Value root;
  PrefixSource source(text);
  const std::string result = resultOf(vornelith::parseText(source, text.size(), arena, root));
  return result == PrefixSource::kUnknown ? "unknown" : result;
}

// Texts whose prefixes end inside every kind of token: numbers (cut before a point, an
// exponent, a digit), literals, UTF-8 sequences, escapes and surrogate pairs, overflowing
// numbers, top-level scalars, nesting.
std::vector<std::string> trickyTexts() {
  return {"{\"a\":12.5e+3}",
          "{\"a\":-0.5E-2,\"b\":[1,2.0,3e1]}",
          "123.5e7x",
          "-1",
          "0.",
          "12 ",
          "1e400",
          "{\"a\":1e400}",
          "{\"a\":1e400,\"b\":x}",
          "[1e400,",
          "true",
          "truex",
          "fals",
          "null",
          "nul ",
          "\"caf\xc3\xa9\"",
          "{\"\xe2\x82\xac\":\"\xf0\x9f\x98\x80\"}",
          "{\"a\":\"\xe2\x82\"}",
          "{\"a\":\"\\ud83d\\ude00\"}",
          "{\"a\":\"\\ud800\\u0041\"}",
          "{\"a\":\"\\ud83d\\uZ\"}",
          "{\"a\":\"\\u12G4\"}",
          "{\"a\":\"\\q\"}",
          "{\"a\":\"\t\"}",
          "{\"a\" 1}",
          "{\"a\":1 2}",
          "[1,]",
          "{\"a\":[1 2]}",
          "  \n ",
          "",
          "{\"a\":{\"b\":[{}]}} trailing",
          "{\"a\":1}{",
          repeat("[", 10001),
          "{\"a\":" + repeat("[", 20) + "1" + repeat("]", 20) + "}",
          "\xef\xbb\xbf{}",
          "{\"a\":tru}",
          "{\"a\":-}",
          "{'a':1}"};
}

std::vector<std::string> corpusTexts() {
  std::vector<std::string> texts = trickyTexts();
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VORNELITH_TEST_DATA) + "/conformance"))
    if (entry.path().extension() == ".json") texts.push_back(readFile(entry.path().string()));
  return texts;
}

// The guarantee the read of an endless source rests on: a prefix settles only on the result of
// the whole text; otherwise the reader asks for more.
TEST(PrefixOfText, SettlesOnlyOnTheWholeTextsResult) {
  for (const std::string& text : corpusTexts()) {
    const std::string whole = parseWhole(text);
    const size_t step = text.size() <= 16384 ? 1 : text.size() / 512;
    for (size_t k = 0; k <= text.size(); k += step) {
      const std::string prefix = parsePrefix(std::string_view(text).substr(0, k));
      if (prefix == "unknown") continue;
      ASSERT_EQ(prefix, whole) << "prefix of " << k << " bytes of "
                               << ::testing::PrintToString(text.substr(0, 200));
    }
    // The whole text, read as a prefix, settles unless it may still grow; a text that ends
    // inside its top-level value never settles.
    const std::string full = parsePrefix(text);
    if (full != "unknown") {
      EXPECT_EQ(full, whole);
    }
    if (whole == "EOF" || whole == "unexpected EOF") {
      EXPECT_EQ(full, "unknown") << ::testing::PrintToString(text.substr(0, 200));
    }
  }
}

// readDocument on a pipe, in odd chunks, across the ends of its windows.
TEST(PrefixOfText, PipeGivesTheResultOfTheWholeText) {
  // A reader that stops early makes the feeder's next write fail instead of killing the test.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  const std::string digits = repeat("1", vornelith::kReadWindow);  // exactly the first window
  const std::vector<std::string> texts = {
      "{\"a\":[" + repeat("\"x\",", 200000) + "1]}",
      "{\"a\":[" + repeat("\"x\",", 200000) + "1,]}",
      "{\"a\":[" + repeat("\"x\",", 20000) + "1]} and then text that is not JSON",
      digits + ".x",  // a number cut by the first window: only the rest says it is broken
      digits + " x",
      repeat(" ", 300000),
      repeat(" ", 70000) + "{\"b\":true}",
      "{\"s\":\"" + repeat("\xe2\x82\xac", 40000) + "\"}",
  };
  for (const std::string& text : texts) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread feeder([&] {
      for (size_t at = 0; at < text.size();) {
        const size_t n = std::min<size_t>(text.size() - at, 4093);
        const ssize_t written = write(fds[1], text.data() + at, n);
        if (written <= 0) break;
        at += static_cast<size_t>(written);
      }
      close(fds[1]);
    });
    Arena arena;
    Value root;
    const std::string read = resultOf(vornelith::readDocument(fds[0], 0, "pipe", arena, root));
    close(fds[0]);
    feeder.join();
    EXPECT_EQ(read, parseWhole(text)) << ::testing::PrintToString(text.substr(0, 60));
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
