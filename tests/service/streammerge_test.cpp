// The streamed merge against the ordinary one: every pair of documents the tests hold (the case
// folders, the examples, the conformance files, generated documents, and a table of the ways a
// source and a delta can meet), in every mode, merged both ways into a destination file. The
// outcome (failure, step, input) and the destination's bytes must be the same, on one worker and
// on several, taken level by level and entry by entry or in large pieces.

#include "service/streammerge.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "gen_config.h"
#include "service/mergejob.h"
#include "service/modes.h"
#include "support/files.h"
#include "support/injectedcalls.h"
#include "support/toolrun.h"
#include "system/threads.h"

namespace {

namespace fs = std::filesystem;
using vornelith::testsupport::readFile;
using vornelith::testsupport::Scratch;
using vornelith::testsupport::writeFile;

constexpr std::array<const char*, 3> kModes = {"add", "remove", "equal"};

struct Pair {
  std::string name;
  std::string source;
  std::string delta;
};

// How one run ended, and what it left at the destination.
struct Ran {
  std::string failure;
  vornelith::JobStep step = vornelith::JobStep::None;
  size_t input = 0;
  bool written = false;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const Ran& ran) {
  return os << "step " << static_cast<int>(ran.step) << " input " << ran.input << " failure '" << ran.failure
            << "' " << (ran.written ? "wrote:\n" + ran.text : std::string("wrote nothing"));
}

bool operator==(const Ran& a, const Ran& b) {
  return a.failure == b.failure && a.step == b.step && a.input == b.input && a.written == b.written &&
         a.text == b.text;
}

// One way of running a job.
struct Way {
  const char* name;
  bool streamed;
  unsigned threads;
  bool finest;
};

constexpr std::array<Way, 4> kStreamedWays = {{
    {"streamed, one worker, entry by entry", true, 1, true},
    {"streamed, four workers, entry by entry", true, 4, true},
    {"streamed, three workers, in large pieces", true, 3, false},
    {"streamed, one worker, in large pieces", true, 1, false},
}};

// Merges the pair in `mode` into a destination that is missing, or (`existing`) holds an old
// text, the given way.
Ran run(const Pair& pair, const std::string& mode, const Way& way, bool existing,
        const std::vector<vornelith::testsupport::Fault>& faults = {}) {
  Scratch scratch;
  writeFile(scratch / "source.json", pair.source);
  writeFile(scratch / "delta.json", pair.delta);
  const std::string destination = scratch / "out.json";
  if (existing) writeFile(destination, "{\"old\": true}\n");
  vornelith::MergeJob job;
  job.mode = &vornelith::modeFor(mode);
  job.inputs = {vornelith::MergeInput{scratch / "source.json"},
                vornelith::MergeInput{scratch / "delta.json"}};
  job.destination = destination;
  vornelith::forceStreaming(way.streamed, way.threads, way.finest);
  vornelith::MergeOutcome outcome;
  {
    const vornelith::testsupport::InjectedFaults injected(faults);
    outcome = vornelith::runMergeJob(job);
  }
  vornelith::forceStreaming(false, 0);
  Ran ran;
  ran.failure = outcome.failure.ok() ? std::string() : outcome.failure.message();
  // Messages name the files: the scratch folder differs from run to run.
  for (size_t at; (at = ran.failure.find(scratch.path())) != std::string::npos;)
    ran.failure.replace(at, scratch.path().size(), "DIR");
  ran.step = outcome.step;
  ran.input = outcome.input;
  ran.written = vornelith::testsupport::exists(destination);
  if (ran.written) ran.text = readFile(destination);
  if (existing && ran.text == "{\"old\": true}\n") ran.written = false;
  return ran;
}

// How many of `pairs` x modes streamed to their end; each must match the ordinary run.
size_t expectSameEveryWay(const std::vector<Pair>& pairs, bool existing = false,
                          std::span<const Way> ways = kStreamedWays) {
  size_t streamed = 0;
  const Way ordinary{"ordinary", false, 0, false};
  for (const Pair& pair : pairs) {
    for (const char* mode : kModes) {
      const Ran expected = run(pair, mode, ordinary, existing);
      for (const Way& way : ways) {
        const size_t before = vornelith::streamedJobs();
        const Ran got = run(pair, mode, way, existing);
        const bool finished = vornelith::streamedJobs() > before;
        streamed += finished ? 1 : 0;
        EXPECT_EQ(got, expected) << pair.name << " in mode " << mode << ", " << way.name;
        // A job that fails before writing never ends streamed: the ordinary run reports it.
        if (!expected.failure.empty()) {
          EXPECT_FALSE(finished) << pair.name << " in mode " << mode;
        }
      }
    }
  }
  return streamed;
}

// The pairs of the folders under `root` that hold a source.json and a delta.json.
std::vector<Pair> pairsUnder(const fs::path& root) {
  std::vector<Pair> pairs;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path& dir = entry.path();
    if (!fs::exists(dir / "source.json") || !fs::exists(dir / "delta.json")) continue;
    pairs.push_back(Pair{dir.filename().string(), readFile((dir / "source.json").string()),
                         readFile((dir / "delta.json").string())});
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.name < b.name; });
  return pairs;
}

TEST(StreamedMerge, CaseFoldersMergeAsTheOrdinaryMerge) {
  const std::vector<Pair> pairs = pairsUnder(fs::path(VORNELITH_TEST_DATA) / "merge");
  ASSERT_GT(pairs.size(), 50U);
  // Most cases have an object for a source and merge without failure: they stream.
  EXPECT_GT(expectSameEveryWay(pairs), pairs.size() * kModes.size() * kStreamedWays.size() / 3);
}

TEST(StreamedMerge, ExamplesMergeAsTheOrdinaryMerge) {
  const std::vector<Pair> pairs = pairsUnder(fs::path(VORNELITH_SOURCE_DIR) / "examples");
  ASSERT_GT(pairs.size(), 3U);
  EXPECT_GT(expectSameEveryWay(pairs, true), 0U);
}

TEST(StreamedMerge, ConformanceFilesReadAsTheOrdinaryRead) {
  // Each file as a source, under a delta that touches a member and adds one; also wrapped as a
  // member's value, so that the text is read as a piece.
  std::vector<Pair> pairs;
  for (const auto& entry : fs::directory_iterator(fs::path(VORNELITH_TEST_DATA) / "conformance")) {
    if (entry.path().extension() != ".json") continue;
    const std::string text = readFile(entry.path().string());
    const std::string name = entry.path().filename().string();
    pairs.push_back(Pair{name, text, R"({"a": 1, "zz": {"y": null}})"});
    pairs.push_back(Pair{name + " as a member", "{\"m\": " + text + ", \"n\": 2}", R"({"n": 3})"});
    pairs.push_back(Pair{name + " as an element", "{\"l\": [{\"name\": \"k\", \"v\": " + text + "}]}",
                         R"({"l": [{"name": "k", "w": 1}]})"});
  }
  ASSERT_GT(pairs.size(), 100U);
  expectSameEveryWay(pairs, false, std::span(kStreamedWays).first(2));
}

TEST(StreamedMerge, EveryWayTheTwoDocumentsMeet) {
  const std::vector<Pair> pairs = {
      {"scalars set, kept and missing", R"({"a": 1, "b": "x", "c": true, "d": null})",
       R"({"a": 2, "b": null, "e": [1, 2], "f": {"g": 1}})"},
      {"null retires a section or a list", R"({"o": {"x": 1}, "l": [1, 2], "s": 1})",
       R"({"o": null, "l": null, "s": null})"},
      {"empty objects on either side", R"({"e": {}, "o": {"x": 1}, "n": {"p": {}}})",
       R"({"e": {}, "o": {}, "n": {"p": {"q": {}}}, "new": {}})"},
      {"duplicates in the source and the delta", R"({"a": 1, "b": {"x": 1}, "a": {"y": [1]}, "b": 2})",
       R"({"a": {"z": 1}, "c": 1, "a": {"y": null}, "c": {"k": 2}})"},
      {"names spelled with escapes", R"({"\u0061": 1, "b\n": {"\u00e9": 1}, "a": 2})",
       R"({"a": 3, "b\u000a": {"é": 2}, "\u00e9": 4})"},
      {"empty containers and the root", R"({})", R"({"a": [], "b": {}})"},
      {"the root becomes empty", R"({"a": 1, "b": {"c": 2}})", R"({"a": 0, "b": null})"},
      {"name order by bytes", R"({"b": 1, "B": 2, "ba": 3, "é": 4, "": 5, "a b": 6})",
       R"({"bb": 1, "A": 2, "": 6, "~": 7})"},
      {"keyed list, plain delta",
       R"({"l": [{"name": "a", "v": 1}, {"name": "b", "v": 2, "w": {"x": 1}}, {"name": "c"}]})",
       R"({"l": [{"name": "b", "v": 3, "w": {"y": 2}}, {"name": "d", "v": 4}, {"name": "c"}]})"},
      {"keyed list, directive", R"({"l": [{"id": "a", "v": 1}, {"id": "b", "v": [1]}]})",
       R"({"l": {"prop": "id", "value": [{"id": "b", "v": null}, {"id": "z"}]}})"},
      {"keyed list, delta keys twice", R"({"l": [{"name": "a", "v": 1}, {"name": "b"}]})",
       R"({"l": [{"name": "x", "v": 1}, {"name": "a", "v": 2}, {"name": "x", "w": 2}, {"name": "a", "u": 3}]})"},
      {"keyed list, source keys twice",
       R"({"l": [{"name": "a", "v": 1}, {"name": "a", "w": 2}, {"name": "b"}]})",
       R"({"l": [{"name": "a", "v": 5}, {"name": "c"}]})"},
      {"keyed list, key held twice in an element", R"({"l": [{"name": "a", "name": "b", "v": 1}]})",
       R"({"l": [{"name": "b", "v": 2}, {"name": "a", "v": 3}]})"},
      {"keyed list emptied", R"({"l": [{"name": "a"}, {"name": "b", "v": 1}]})",
       R"({"l": [{"name": "a"}, {"name": "b"}]})"},
      {"keyed lists nested", R"({"l": [{"name": "a", "m": [{"name": "x", "v": 1}, {"name": "y"}]}]})",
       R"({"l": [{"name": "a", "m": [{"name": "y", "v": 2}, {"name": "z"}]}]})"},
      {"list partly keyed", R"({"l": [{"name": "a"}, 1, {"v": 2}]})", R"({"l": [{"name": "a", "v": 1}]})"},
      {"list not keyed", R"({"l": [1, 2, {"v": 2}]})", R"({"l": [{"name": "a"}]})"},
      {"delta list not keyed", R"({"l": [{"name": "a"}], "m": []})", R"({"l": [1], "m": [2]})"},
      {"directive not well formed", R"({"l": [{"": "a", "v": 1}], "m": [{"name": "a"}]})",
       R"({"l": {"prop": 1, "value": [{"": "a", "v": 2}]}, "m": {"value": 3}})"},
      {"directive keys not strings", R"({"l": [{"id": 1}]})",
       R"({"l": {"prop": "id", "value": [{"id": 1}]}})"},
      {"type mismatch deep down", R"({"a": {"b": {"c": {"d": 1}}}, "z": 1})",
       R"({"z": 2, "a": {"b": {"c": 5}}})"},
      {"array given an object", R"({"a": [1], "b": {"c": 1}})", R"({"b": {"c": 2}, "a": {"x": 1}})"},
      {"values of every kind untouched",
       R"({"n": [0, -0, 1e400, 1.50, 1E2, -12345678901234567890], "s": "\ud83d\ude00\/\u0000", "t": [true, false, null, [], {}]})",
       R"({"x": 1})"},
      {"deep nesting", std::string(200, '[') + std::string(200, ']'), R"({"a": 1})"},
      {"deep object", "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}", R"({"a": {"b": 1}})"},
      {"broken after a good member", R"({"a": {"b": 1}, "c": [1, 2, }})", R"({"a": {"b": 2}})"},
      {"broken in an earlier duplicate", R"({"a": [1, 2,], "a": 1})", R"({"b": 2})"},
      {"broken in an untouched value", R"({"a": 1, "b": {"c": tru}})", R"({"a": 2})"},
      {"text after the top level", "{\"a\": 1} trailing {", R"({"a": 2})"},
      {"a second object after the top level", R"({"a": 1} {"b": {"c": 2}})", R"({"a": 2, "b": {"d": 1}})"},
      {"a bracket too many", R"({"a": {"b": 1}}})", R"({"a": {"b": 2}})"},
      {"source not an object", "[1, 2]", R"({"a": 1})"},
      {"source null", "null", R"({"a": 1})"},
      {"delta null", R"({"a": 1})", "null"},
      {"delta not an object", R"({"a": 1})", "[1]"},
      {"source empty", "", R"({"a": 1})"},
      {"whitespace around", " \n\t{ \"a\" : 1 , \"b\" :[ ] } \n", R"({"b": [{"name": "x"}]})"},
  };
  const size_t streamed = expectSameEveryWay(pairs);
  EXPECT_GT(streamed, pairs.size());
}

TEST(StreamedMerge, GeneratedDocumentsMergeAsTheOrdinaryMerge) {
  using vornelith::bench::Shape;
  std::vector<Pair> pairs;
  for (const Shape shape : {Shape::Config, Shape::Flat, Shape::Numbers, Shape::Minified}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      vornelith::bench::GeneratedPair generated =
          vornelith::bench::generateInMemory(shape, size_t{12} * 1024 * seed, seed * 7919);
      pairs.push_back(
          Pair{"shape " + std::to_string(static_cast<int>(shape)) + " seed " + std::to_string(seed),
               std::move(generated.source), std::move(generated.delta)});
    }
  }
  // Generated pairs always merge: each streams.
  EXPECT_EQ(expectSameEveryWay(pairs), pairs.size() * kModes.size() * kStreamedWays.size());
  // One large enough for top-level members planned apart and pieces of their full size, in them.
  vornelith::bench::GeneratedPair large =
      vornelith::bench::generateInMemory(Shape::Config, size_t{5} << 20, 1217);
  const std::span<const Way> largePieces = std::span(kStreamedWays).subspan(2);
  EXPECT_EQ(expectSameEveryWay({Pair{"config of 5 MB", std::move(large.source), std::move(large.delta)}},
                               false, largePieces),
            kModes.size() * largePieces.size());
}

TEST(StreamedMerge, WhatFailsInTheStreamedRunIsLeftToTheOrdinaryRun) {
  using vornelith::testsupport::Call;
  using vornelith::testsupport::Fault;
  const Pair pair{"a list and a section", R"({"l": [{"name": "a", "v": 1}], "s": {"x": 1}, "t": 2})",
                  R"({"l": [{"name": "a", "v": 2}], "s": {"y": 2}})"};
  struct Row {
    const char* what;
    std::vector<Fault> streamed;  // the faults of the streamed run, which the ordinary run follows
    std::vector<Fault> ordinary;  // those of an ordinary run that end the same
  };
  const std::vector<Row> rows = {
      {"its one write fails", {{Call::write, 1, ENOSPC}}, {}},
      {"the ordinary run's write fails too",
       {{Call::write, 1, ENOSPC}, {Call::write, 2, ENOSPC}},
       {{Call::write, 1, ENOSPC}}},
      {"no memory for the source's text", {{Call::mmap, 1, ENOMEM}}, {}},
      // A source that another process shortens while it is read.
      {"the source's text ends early", {{Call::pread, 1, 0, 3}, {Call::pread, 2, 0, 0}}, {}},
      {"the source cannot be read", {{Call::pread, 1, EIO}}, {}},
      {"the destination's flush fails", {{Call::fsync, 1, EIO}}, {{Call::fsync, 1, EIO}}},
  };
  for (const Row& row : rows) {
    for (const bool existing : {false, true}) {
      const Ran expected = run(pair, "add", Way{"ordinary", false, 0, false}, existing, row.ordinary);
      for (const Way& way : kStreamedWays)
        EXPECT_EQ(run(pair, "add", way, existing, row.streamed), expected)
            << row.what << (existing ? ", over an old text, " : ", ") << way.name;
    }
  }
}

TEST(StreamedMerge, OnlyLargeSourcesStreamOnSeveralProcessorsAndNotManySmallMembers) {
  // Below the usual size, so that the sources of 5 MB here stand for large ones.
  vornelith::streamingFrom(size_t{4} << 20);
  struct UsualSize {
    ~UsualSize() { vornelith::streamingFrom(0); }
  } usualSize;
  using vornelith::bench::Shape;
  const auto generated = [](Shape shape) {
    vornelith::bench::GeneratedPair pair = vornelith::bench::generateInMemory(shape, size_t{5} << 20, 3);
    return Pair{"shape " + std::to_string(static_cast<int>(shape)), std::move(pair.source),
                std::move(pair.delta)};
  };
  struct Row {
    Pair pair;
    bool streams;
    std::string text = {};      // when given, the destination's text
    bool oneProcessor = false;  // run on one processor only
  };
  const bool several = vornelith::usableProcessors() > 1;
  const std::vector<Row> rows = {
      {Pair{"small", R"({"a": 1})", R"({"a": 2})"}, false, "{\n\t\"a\": 2\n}\n"},
      {generated(Shape::Config), several},
      {generated(Shape::Minified), several},
      {generated(Shape::Flat), false},  // a million small members at the top level at 100 MB
      {generated(Shape::Config), false, {}, true},
  };
  for (const Row& row : rows) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (row.oneProcessor) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    const size_t before = vornelith::streamedJobs();
    const Ran ran = run(row.pair, "add", Way{"by size", false, 0, false}, false);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_TRUE(ran.failure.empty()) << row.pair.name << ": " << ran.failure;
    EXPECT_EQ(vornelith::streamedJobs() > before, row.streams) << row.pair.name;
    if (!row.text.empty()) {
      EXPECT_EQ(ran.text, row.text) << row.pair.name;
    }
  }
  // At the usual size, a source of 5 MB merges the ordinary way.
  vornelith::streamingFrom(0);
  const size_t before = vornelith::streamedJobs();
  EXPECT_TRUE(run(generated(Shape::Config), "add", Way{"by size", false, 0, false}, false).failure.empty());
  EXPECT_EQ(vornelith::streamedJobs(), before);
}

// A source larger than the streamed run holds (1 GiB) is never read whole: the ordinary read meets
// its broken text at the first byte that is wrong, in memory of a window's size.
TEST(StreamedMerge, ASourceBeyondWhatItHoldsIsLeftToTheOrdinaryRead) {
  Scratch scratch;
  writeFile(scratch / "source.json", "{\"a\": ");
  // The rest a hole: zeros that the file system does not store.
  ASSERT_EQ(truncate((scratch / "source.json").c_str(), off_t{3} << 30), 0);
  writeFile(scratch / "delta.json", R"({"b": 1})");
  vornelith::MergeJob job;
  job.mode = &vornelith::modeFor("add");
  job.inputs = {vornelith::MergeInput{scratch / "source.json"},
                vornelith::MergeInput{scratch / "delta.json"}};
  job.destination = scratch / "out.json";
  const size_t before = vornelith::streamedJobs();
  vornelith::MergeOutcome outcome;
  {
    const vornelith::testsupport::InjectedFaults counting;
    outcome = vornelith::runMergeJob(job);
    EXPECT_EQ(counting.count(vornelith::testsupport::Call::pread), 0);
  }
  EXPECT_FALSE(outcome.failure.ok());
  EXPECT_EQ(outcome.step, vornelith::JobStep::Input);
  EXPECT_EQ(vornelith::streamedJobs(), before);
}

}  // namespace
