// Micro-benchmarks of the three stages of a merge, each alone, on generated documents held in
// memory (4 MB of source by default; MICRO_BENCH_MB changes it):
//   read/<shape>   parseDocument of the source text into a fresh arena
//   write/<shape>  buildText of the parsed source into a fresh string
//   merge/<shape>  mergeMaps of the parsed delta into the parsed source, mode add (the parse of
//                  both documents and the release of the arena are not timed)
//   all/<shape>    the three in a row on the source and the delta, as one merge does in memory
//   readwrite/<shape>  parseDocument of the source into a fresh arena, then buildText
//   pieces/<shape>     the same text straight from the source's: appendCanonical of its
//                      top-level value, into a string reused from round to round
//   members/<shape>    the same, a top-level member at a time as a streamed merge makes it:
//                      splitObject of the top-level value, each member's value through
//                      appendCanonical on its own, joined with the names and separators
//   split/<shape>      topLevel and splitObject of the source: where its top-level members
//                      end, by the fastest structural scans (split-scalar/: the scalar ones)
// Throughput is in bytes of text read (source, or source + delta) or written per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pieces.h"
#include "document/reader.h"
#include "document/structure.h"
#include "document/writer.h"
#include "gen_config.h"
#include "service/mergerequest.h"
#include "service/mergeservice.h"
#include "service/modes.h"

namespace {

using vornelith::Arena;
using vornelith::Failure;
using vornelith::Value;
using vornelith::bench::Shape;

size_t sourceBytes() {
  const char* mb = std::getenv("MICRO_BENCH_MB");
  double value = mb != nullptr ? std::atof(mb) : 4.0;
  return static_cast<size_t>((value > 0 ? value : 4.0) * 1e6);
}

const vornelith::bench::GeneratedPair& pairFor(Shape shape) {
  static std::map<Shape, vornelith::bench::GeneratedPair> pairs;
  auto it = pairs.find(shape);
  if (it == pairs.end())
    it = pairs.emplace(shape, vornelith::bench::generateInMemory(shape, sourceBytes(), 1)).first;
  return it->second;
}

vornelith::mergeRequest addRequest() {
  vornelith::mergeRequest request;
  request.modeName = "add";
  request.mode = &vornelith::modeFor("add");
  return request;
}

bool parsed(benchmark::State& state, std::string_view text, Arena& arena, Value& root) {
  Failure f = vornelith::parseDocument(text, arena, root);
  if (!f.ok()) state.SkipWithError(("parse failed: " + f.message()).c_str());
  return f.ok();
}

void read(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  for (auto _ : state) {
    Arena arena;
    Value root;
    if (!parsed(state, pair.source, arena, root)) break;
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size()));
}

void write(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  Arena arena;
  Value root;
  if (!parsed(state, pair.source, arena, root)) return;
  size_t written = 0;
  for (auto _ : state) {
    std::string text;
    vornelith::buildText(root, text);
    written = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written));
}

void merge(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  const vornelith::mergeRequest request = addRequest();
  const vornelith::mergeServiceImpl service;
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<Arena>();
    Value source;
    Value delta;
    bool ok = parsed(state, pair.source, *arena, source) && parsed(state, pair.delta, *arena, delta);
    state.ResumeTiming();
    if (!ok) break;
    if (Failure f = service.mergeMaps(source, delta, request, *arena); !f.ok()) {
      state.SkipWithError(("merge failed: " + f.message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(source);
    state.PauseTiming();
    arena.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size() + pair.delta.size()));
}

void all(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  const vornelith::mergeRequest request = addRequest();
  const vornelith::mergeServiceImpl service;
  for (auto _ : state) {
    Arena arena;
    Value source;
    Value delta;
    if (!parsed(state, pair.source, arena, source) || !parsed(state, pair.delta, arena, delta)) break;
    if (Failure f = service.mergeMaps(source, delta, request, arena); !f.ok()) {
      state.SkipWithError(("merge failed: " + f.message()).c_str());
      break;
    }
    std::string text;
    vornelith::buildText(source, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size() + pair.delta.size()));
}

void readWrite(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  std::string text;
  for (auto _ : state) {
    Arena arena;
    Value root;
    if (!parsed(state, pair.source, arena, root)) break;
    text.clear();
    vornelith::buildText(root, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size()));
}

void transcode(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  std::string text;
  for (auto _ : state) {
    vornelith::pieces::Span top;
    text.clear();
    if (!vornelith::pieces::topLevel(pair.source, top) ||
        !vornelith::pieces::appendCanonical(pair.source, top, 0, text)) {
      state.SkipWithError("the source was refused");
      break;
    }
    text.push_back('\n');
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size()));
}

void transcodeMembers(benchmark::State& state, Shape shape) {
  const auto& pair = pairFor(shape);
  std::string text;
  std::string value;
  std::vector<vornelith::pieces::MemberSpan> members;
  for (auto _ : state) {
    Arena names;
    vornelith::pieces::Span top;
    members.clear();
    text.clear();
    if (!vornelith::pieces::topLevel(pair.source, top) ||
        !vornelith::pieces::splitObject(pair.source, top, names, members)) {
      state.SkipWithError("the source was refused");
      break;
    }
    // In text order: the order of the names is the streamed merge's, not timed here.
    text += '{';
    for (const vornelith::pieces::MemberSpan& m : members) {
      value.clear();
      if (!vornelith::pieces::appendCanonical(pair.source, m.value, 1, value)) {
        state.SkipWithError("a member was refused");
        break;
      }
      text += "\n\t";
      vornelith::pieces::appendNameText(m.name, text);
      text += value;
      text += ',';
    }
    text += "\n}\n";
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size()));
}

void split(benchmark::State& state, Shape shape, vornelith::structure::Version version) {
  const auto& pair = pairFor(shape);
  std::vector<vornelith::pieces::MemberSpan> members;
  vornelith::structure::forceVersion(version);
  for (auto _ : state) {
    Arena names;
    vornelith::pieces::Span top;
    members.clear();
    if (!vornelith::pieces::topLevel(pair.source, top) ||
        !vornelith::pieces::splitObject(pair.source, top, names, members)) {
      state.SkipWithError("the source was refused");
      break;
    }
    benchmark::DoNotOptimize(members.data());
  }
  vornelith::structure::forceVersion(vornelith::structure::Version::Fastest);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pair.source.size()));
}

// Each merge needs two fresh parses, which are not timed: a fixed count keeps a fast merge from
// being repeated thousands of times.
constexpr int kMergeIterations = 20;

}  // namespace

BENCHMARK_CAPTURE(read, config, Shape::Config)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read, flat, Shape::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read, numbers, Shape::Numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write, config, Shape::Config)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write, flat, Shape::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write, numbers, Shape::Numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(merge, config, Shape::Config)->Unit(benchmark::kMillisecond)->Iterations(kMergeIterations);
BENCHMARK_CAPTURE(merge, flat, Shape::Flat)->Unit(benchmark::kMillisecond)->Iterations(kMergeIterations);
BENCHMARK_CAPTURE(merge, numbers, Shape::Numbers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kMergeIterations);
BENCHMARK_CAPTURE(all, config, Shape::Config)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(all, flat, Shape::Flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(all, numbers, Shape::Numbers)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(readWrite, config, Shape::Config)->Name("readwrite/config")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWrite, flat, Shape::Flat)->Name("readwrite/flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWrite, numbers, Shape::Numbers)
    ->Name("readwrite/numbers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readWrite, minified, Shape::Minified)
    ->Name("readwrite/minified")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcode, config, Shape::Config)->Name("pieces/config")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcode, flat, Shape::Flat)->Name("pieces/flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcode, numbers, Shape::Numbers)->Name("pieces/numbers")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcode, minified, Shape::Minified)
    ->Name("pieces/minified")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcodeMembers, config, Shape::Config)
    ->Name("members/config")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcodeMembers, flat, Shape::Flat)->Name("members/flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcodeMembers, numbers, Shape::Numbers)
    ->Name("members/numbers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcodeMembers, minified, Shape::Minified)
    ->Name("members/minified")
    ->Unit(benchmark::kMillisecond);

using vornelith::structure::Version;
BENCHMARK_CAPTURE(split, config, Shape::Config, Version::Fastest)
    ->Name("split/config")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, flat, Shape::Flat, Version::Fastest)
    ->Name("split/flat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, numbers, Shape::Numbers, Version::Fastest)
    ->Name("split/numbers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, minified, Shape::Minified, Version::Fastest)
    ->Name("split/minified")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, config, Shape::Config, Version::Scalar)
    ->Name("split-scalar/config")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, flat, Shape::Flat, Version::Scalar)
    ->Name("split-scalar/flat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, numbers, Shape::Numbers, Version::Scalar)
    ->Name("split-scalar/numbers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(split, minified, Shape::Minified, Version::Scalar)
    ->Name("split-scalar/minified")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
