// Two documents and a mode out of the fuzzer's bytes, merged and written. Never a crash; the
// result is canonical (read and written again it gives the same bytes); the delta document
// reads the same after the merge as before it.
//
// Input layout: the first byte picks the mode like the command line's operator ('+' add, '-'
// remove, anything else equal); the rest is the source text, a NUL byte, and the delta text.
// Without a NUL byte the delta is {} .
//
// Beyond that, what each mode does at the top level: members that the delta does not name are
// left as they were; add ends with every delta name present, and takes the delta's value where
// the source lacked the member or held a string, number or boolean; remove only deletes: members
// that held a string, number or boolean, and members of any kind given null; equal keeps exactly
// the source's names. Where both give a plain array, the pair is looked up in the table of lists
// (keyed elements are objects with a string "name"): a pair that merges as a value counts as a
// string would, a pair that must fail never ends in a successful merge. An object or array given
// null fails under add and equal, and so does an array given a string, number or boolean. A
// keyed array merge that succeeded under add applied every delta element: each key value of the
// delta array is found in the rebuilt array.
//
// Every input is also merged as files through the merge job, the ordinary way and streamed (entry
// by entry, on one to three workers): both end with the same outcome and the same bytes.
//
// Every input is also patched (vornelith-run patch) with the delta as the overlay, on documents of
// its own, and the patch's promises checked: the overlay reads the same after it; a successful
// patch writes a canonical text and stores no "$patch" member where the source held none; and
// where the overlay gives a top-level list of objects that all hold a "name" and none a
// "$patch", no element that held a key in the source's list has gone (a patch deletes only by
// a "delete" element, and never a key member of a matched element). Patched once more with an
// observer that wants every change (--explain), it writes the same text, tells no change that
// leaves a value as it was, and tells a change under every top-level member it changed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/reader.h"
#include "document/writer.h"
#include "fuzz_support.h"
#include "service/mergejob.h"
#include "service/mergeobserver.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "service/patch.h"
#include "service/streammerge.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kMaxIndentation = 1 << 22;

using vornelith::Kind;
using vornelith::Member;
using vornelith::Value;

bool isScalar(const Value& v) {
  return v.kind() == Kind::Bool || v.kind() == Kind::Number || v.kind() == Kind::String;
}

bool isKeyed(const Value& element) {
  if (!element.isObject()) return false;
  const Value* key = element.asObject().find("name");
  return key != nullptr && key->isString();
}

/// How a source array and a plain delta array meet, by the table of lists: rows by how many of
/// the source's elements are keyed, columns by whether the delta holds an element that is not.
enum class Lists { Keyed, Value, BadSource, BadDelta };

Lists listsOf(const vornelith::Array& source, const vornelith::Array& delta) {
  size_t keyed = 0;
  for (const Value& element : source) keyed += isKeyed(element) ? 1 : 0;
  bool deltaUnkeyed = false;
  for (const Value& element : delta) deltaUnkeyed = deltaUnkeyed || !isKeyed(element);
  enum Row { Empty, AllKeyed, NoneKeyed, SomeKeyed };
  const Row row = source.size() == 0       ? Empty
                  : keyed == source.size() ? AllKeyed
                  : keyed == 0             ? NoneKeyed
                                           : SomeKeyed;
  static constexpr Lists kTable[4][2] = {
      /* Empty     */ {Lists::Keyed, Lists::Value},
      /* AllKeyed  */ {Lists::Keyed, Lists::BadDelta},
      /* NoneKeyed */ {Lists::Value, Lists::Value},
      /* SomeKeyed */ {Lists::BadSource, Lists::Value},
  };
  return kTable[row][deltaUnkeyed ? 1 : 0];
}

bool isContainer(const Value& v) { return v.isObject() || v.isArray(); }

/// A source value and a delta value that merge as two values, as strings would.
bool mergeAsValues(const Value& source, const Value& delta) {
  return isScalar(source) ||
         (source.isArray() && delta.isArray() && listsOf(source.asArray(), delta.asArray()) == Lists::Value);
}

/// A pair that fails the merge in this mode, wherever it stands.
bool mustFail(const std::string& mode, const Value& source, const Value& delta) {
  if (source.isArray() && delta.isArray()) {
    const Lists lists = listsOf(source.asArray(), delta.asArray());
    return lists == Lists::BadSource || lists == Lists::BadDelta;
  }
  if (source.isArray() && (isScalar(delta) || (delta.isNull() && mode != "remove"))) return true;
  return source.isObject() && !delta.isObject() && !(delta.isNull() && mode == "remove");
}

/// Under add, every element of a delta array merged by "name" is in the rebuilt array.
void checkEveryElementApplied(std::string_view name, const Value& given, const Value& now) {
  FUZZ_CHECK(now.isArray(), name);
  for (const Value& element : given.asArray()) {
    FUZZ_CHECK(element.isObject(), name);
    const Value* key = element.asObject().find("name");
    FUZZ_CHECK(key != nullptr && key->isString(), name);
    bool found = false;
    for (const Value& kept : now.asArray()) {
      const Value* keptKey = kept.isObject() ? kept.asObject().find("name") : nullptr;
      if (keptKey != nullptr && keptKey->isString() && keptKey->asString() == key->asString()) found = true;
    }
    FUZZ_CHECK(found, key->asString());
  }
}

void checkTopLevel(const std::string& mode, const Value& original, const Value& delta, const Value& result) {
  const size_t deltaSize = delta.isObject() ? delta.asObject().size() : 0;
  if (!original.isObject()) {
    // An absent source stays absent, except under add with a delta that has members.
    FUZZ_CHECK(result.isNull() == (mode != "add" || deltaSize == 0), mode);
    if (result.isNull()) return;
  }
  FUZZ_CHECK(result.isObject(), mode);
  const vornelith::Object& after = result.asObject();
  auto named = [&](std::string_view name) {
    return delta.isObject() && delta.asObject().find(name) != nullptr;
  };

  if (original.isObject()) {
    const vornelith::Object& before = original.asObject();
    for (const Member& m : before.members()) {
      const Value* now = after.find(m.name());
      if (!named(m.name())) {
        FUZZ_CHECK(now != nullptr && vornelith::fuzz::documentsEqual(m.value, *now), m.name());
        continue;
      }
      const Value* given = delta.asObject().find(m.name());
      FUZZ_CHECK(!mustFail(mode, m.value, *given), m.name());
      const bool asValue = mergeAsValues(m.value, *given);
      if (mode == "remove") {
        // What merges as a value goes, and so does whatever is given null; what becomes of a
        // source null is not checked.
        const bool retired = asValue || (given->isNull() && isContainer(m.value));
        if (!retired && !m.value.isNull()) FUZZ_CHECK(now != nullptr, m.name());
        if (retired) FUZZ_CHECK(now == nullptr, m.name());
      } else {
        FUZZ_CHECK(now != nullptr, m.name());
        if (asValue) FUZZ_CHECK(vornelith::fuzz::documentsEqual(*given, *now), m.name());
        if (mode == "add" && m.value.isArray() && given->isArray() && !asValue)
          checkEveryElementApplied(m.name(), *given, *now);
      }
    }
  }
  if (delta.isObject()) {
    for (const Member& m : delta.asObject().members()) {
      const bool hadIt = original.isObject() && original.asObject().find(m.name()) != nullptr;
      const Value* now = after.find(m.name());
      if (hadIt) continue;
      if (mode == "add") {
        FUZZ_CHECK(now != nullptr && vornelith::fuzz::documentsEqual(m.value, *now), m.name());
      } else {
        FUZZ_CHECK(now == nullptr, m.name());
      }
    }
  }
}

bool holdsPatchMember(const Value& root) {
  std::vector<Value> work{root};
  while (!work.empty()) {
    const Value v = work.back();
    work.pop_back();
    if (v.isArray()) {
      for (const Value& element : v.asArray()) work.push_back(element);
    } else if (v.isObject()) {
      for (const Member& m : v.asObject().members()) {
        if (m.name() == "$patch") return true;
        work.push_back(m.value);
      }
    }
  }
  return false;
}

/// A key value of the default key field, as text that tells a string from a number.
std::optional<std::string> nameKey(const Value& element) {
  if (!element.isObject()) return std::nullopt;
  const Value* key = element.asObject().find("name");
  if (key == nullptr) return std::nullopt;
  std::string text(1, key->isString() ? 's' : 'n');
  if (key->isString()) return text.append(key->asString());
  if (key->kind() == Kind::Number)
    return text.append(std::to_string(key->asNumber() == 0 ? 0.0 : key->asNumber()));
  return std::nullopt;
}

// Of the changes a patch tells: the top-level member each is under, and whether one left its
// value as it was.
class ChangeRecorder final : public vornelith::IMergeObserver {
 public:
  void elementsCollapsed(std::span<const vornelith::PathStep>, std::string_view, bool, size_t) override {}
  void elementsWithoutKey(std::span<const vornelith::PathStep>, std::string_view, size_t, size_t) override {}
  void failedAt(std::span<const vornelith::PathStep>, vornelith::MergeFailureKind, const vornelith::Value&,
                const vornelith::Value&) override {}
  bool wantsChanges() const override { return true; }
  void changed(std::span<const vornelith::PathStep> path, const vornelith::Value* before,
               const vornelith::Value* after) override {
    FUZZ_CHECK(!path.empty() && !path.front().elementKey, std::string_view());
    FUZZ_CHECK(before != nullptr || after != nullptr, path.front().name);
    if (before != nullptr && after != nullptr)
      FUZZ_CHECK(!equalValues(*before, *after, vornelith::NumberEquality::ByBits), path.front().name);
    told.emplace(path.front().name);
  }
  std::set<std::string> told;
};

// The patch once more, with a ChangeRecorder: the same result as `patched` (its text), and a
// change told under each top-level member where `original` and the result differ.
void checkToldChanges(std::string_view sourceText, std::string_view overlayText, const std::string& patched) {
  using namespace vornelith;
  Arena arena;
  Value document;
  Value overlay;
  FUZZ_CHECK(parseDocument(sourceText, arena, document).ok(), sourceText);
  FUZZ_CHECK(parseDocument(overlayText, arena, overlay).ok(), overlayText);
  Arena originalArena;
  Value original;
  FUZZ_CHECK(parseDocument(sourceText, originalArena, original).ok(), sourceText);
  ChangeRecorder recorder;
  FUZZ_CHECK(patchDocument(document, overlay, arena, {}, nullptr, &recorder).ok(), overlayText);
  std::string text;
  buildText(document, text);
  FUZZ_CHECK(text == patched, patched + "\n---- told ----\n" + text);
  const auto memberOf = [](const Value& v, std::string_view name) {
    return v.isObject() ? v.asObject().find(name) : nullptr;
  };
  const auto checkMember = [&](std::string_view name) {
    const Value* was = memberOf(original, name);
    const Value* is = memberOf(document, name);
    const bool same = was != nullptr && is != nullptr ? equalValues(*was, *is, NumberEquality::ByBits)
                                                      : (was == nullptr) == (is == nullptr);
    if (!same) FUZZ_CHECK(recorder.told.count(std::string(name)) == 1, name);
  };
  if (original.isObject())
    for (const Member& m : original.asObject().members()) checkMember(m.name());
  if (document.isObject())
    for (const Member& m : document.asObject().members()) checkMember(m.name());
}

void checkPatch(std::string_view sourceText, std::string_view overlayText) {
  using namespace vornelith;
  Arena arena;
  Value document;
  Value overlay;
  if (!parseDocument(sourceText, arena, document).ok()) return;
  if (!parseDocument(overlayText, arena, overlay).ok()) return;
  Arena originalArena;
  Value original;
  FUZZ_CHECK(parseDocument(sourceText, originalArena, original).ok(), sourceText);
  std::string overlayBefore;
  buildText(overlay, overlayBefore);

  const Failure patched = patchDocument(document, overlay, arena, {});

  std::string overlayAfter;
  buildText(overlay, overlayAfter);
  FUZZ_CHECK(overlayAfter == overlayBefore, overlayBefore + "\n---- after the patch ----\n" + overlayAfter);
  if (!patched.ok()) return;
  FUZZ_CHECK(document.isObject() || document.isNull(), std::string_view());
  if (!holdsPatchMember(original)) FUZZ_CHECK(!holdsPatchMember(document), overlayText);

  if (original.isObject() && overlay.isObject() && document.isObject()) {
    for (const Member& m : overlay.asObject().members()) {
      const Value* before = original.asObject().find(m.name());
      if (before == nullptr || !before->isArray() || !m.value.isArray()) continue;
      const bool plainKeyed = std::all_of(
          m.value.asArray().begin(), m.value.asArray().end(),
          [](const Value& e) { return nameKey(e).has_value() && e.asObject().find("$patch") == nullptr; });
      if (!plainKeyed) continue;
      const Value* after = document.asObject().find(m.name());
      FUZZ_CHECK(after != nullptr && after->isArray(), m.name());
      std::multiset<std::string> kept;
      for (const Value& element : after->asArray())
        if (std::optional<std::string> key = nameKey(element)) kept.insert(*key);
      for (const Value& element : before->asArray()) {
        const std::optional<std::string> key = nameKey(element);
        if (!key) continue;
        // The list was patched by key (every keyed element stays) or replaced as a value (when
        // none of the source's elements held a key: then this one did not either).
        const auto found = kept.find(*key);
        FUZZ_CHECK(found != kept.end(), m.name());
        kept.erase(found);
      }
    }
  }

  if (fuzz::shapeOf(document, kMaxIndentation).indentation > kMaxIndentation) return;
  std::string text;
  buildText(document, text);
  fuzz::checkWrittenBytes(text);
  checkToldChanges(sourceText, overlayText, text);
  Arena again;
  Value reread;
  FUZZ_CHECK(parseDocument(text, again, reread).ok(), text);
  FUZZ_CHECK(fuzz::documentsEqual(document, reread), text);
}

}  // namespace

// A folder of this process's own for the files of the merge job, made once and removed at exit.
const std::string& jobFolder() {
  struct Folder {
    Folder() {
      const char* tmp = std::getenv("TMPDIR");
      path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-merge-XXXXXX";
      if (mkdtemp(path.data()) == nullptr) vornelith::fuzz::fail("mkdtemp");
    }
    ~Folder() {
      for (const char* name : {"/source.json", "/delta.json", "/out.json"})
        (void)unlink((path + name).c_str());
      (void)rmdir(path.c_str());
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

void putFile(const std::string& path, std::string_view text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0)
    vornelith::fuzz::fail("writing a job's file", path);
}

// What a merge job left: its failure ("" for none) and the destination's text ("-" for none).
std::string jobResult(const vornelith::MergeJob& job) {
  (void)unlink(job.destination.c_str());
  const vornelith::MergeOutcome outcome = vornelith::runMergeJob(job);
  std::string result = outcome.failure.ok() ? std::string() : outcome.failure.message();
  result += "\n---- step " + std::to_string(static_cast<int>(outcome.step)) + " input " +
            std::to_string(outcome.input) + " ----\n";
  FILE* file = std::fopen(job.destination.c_str(), "rb");
  if (file == nullptr) return result + "-";
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) result.append(buffer, n);
  std::fclose(file);
  return result;
}

void checkStreamed(const vornelith::IMergeMode& mode, std::string_view sourceText, std::string_view deltaText,
                   unsigned workers) {
  using namespace vornelith;
  const std::string& folder = jobFolder();
  putFile(folder + "/source.json", sourceText);
  putFile(folder + "/delta.json", deltaText);
  MergeJob job;
  job.mode = &mode;
  job.inputs = {MergeInput{folder + "/source.json"}, MergeInput{folder + "/delta.json"}};
  job.destination = folder + "/out.json";
  const std::string ordinary = jobResult(job);
  forceStreaming(true, workers, true);
  const std::string streamed = jobResult(job);
  forceStreaming(false, 0);
  FUZZ_CHECK(streamed == ordinary, ordinary + "\n---- streamed ----\n" + streamed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornelith;
  if (size < 1 || size > kMaxInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  mergeRequest request;
  request.modeName = input[0] == '+' ? "add" : input[0] == '-' ? "remove" : "equal";
  request.mode = &modeFor(request.modeName);

  std::string_view rest = input.substr(1);
  const size_t split = rest.find('\0');
  const std::string_view sourceText = rest.substr(0, split);
  const std::string_view deltaText =
      split == std::string_view::npos ? std::string_view("{}") : rest.substr(split + 1);

  // One arena for both documents, as in a real merge: the source may come to share arrays and
  // objects with the delta.
  Arena arena;
  Value source;
  Value delta;
  const unsigned workers = static_cast<unsigned>(size % 3) + 1;
  if (!parseDocument(sourceText, arena, source).ok() || !parseDocument(deltaText, arena, delta).ok()) {
    checkStreamed(*request.mode, sourceText, deltaText, workers);
    return 0;
  }
  if (fuzz::shapeOf(source, kMaxIndentation).indentation > kMaxIndentation) return 0;
  if (fuzz::shapeOf(delta, kMaxIndentation).indentation > kMaxIndentation) return 0;
  checkStreamed(*request.mode, sourceText, deltaText, workers);
  checkPatch(sourceText, deltaText);

  std::string deltaBefore;
  buildText(delta, deltaBefore);
  // The source as it was, read again into its own arena: the merge changes the first in place.
  Arena originalArena;
  Value original;
  FUZZ_CHECK(parseDocument(sourceText, originalArena, original).ok(), sourceText);

  Failure merged = mergeServiceImpl{}.mergeMaps(source, delta, request, arena);

  std::string deltaAfter;
  buildText(delta, deltaAfter);
  FUZZ_CHECK(deltaAfter == deltaBefore, deltaBefore + "\n---- after the merge ----\n" + deltaAfter);
  if (!merged.ok()) return 0;

  FUZZ_CHECK(source.isObject() || source.isNull(), std::string_view());
  checkTopLevel(request.modeName, original, delta, source);
  // The merge may have grafted delta values anywhere in the source: check the size again.
  if (fuzz::shapeOf(source, kMaxIndentation).indentation > kMaxIndentation) return 0;
  std::string text;
  buildText(source, text);
  fuzz::checkWrittenBytes(text);

  Arena again;
  Value reread;
  Failure read = parseDocument(text, again, reread);
  FUZZ_CHECK(read.ok(), read.ok() ? text : read.message() + "\n" + text);
  std::string textAgain;
  buildText(reread, textAgain);
  FUZZ_CHECK(textAgain == text, text + "\n----\n" + textAgain);
  FUZZ_CHECK(fuzz::documentsEqual(source, reread), text);
  return 0;
}
