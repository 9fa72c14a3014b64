// Any bytes as a text with comments and trailing commas, kept in its form. Never a crash; a
// failure is one of the reader's messages; a text that the strict reader accepts reads the same
// with comments allowed; a document whose objects name no member twice, written unchanged in its
// own form, gives back the input byte for byte; and changed (a member deleted, one replaced, one
// added with an object in it) it is written as a text that reads back as the changed document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/object.h"
#include "document/reader.h"
#include "document/textform.h"
#include "document/writer.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kMaxIndentation = 1 << 22;

std::string canonical(const vornelith::Value& root) {
  std::string text;
  vornelith::buildText(root, text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornelith;
  if (size > kMaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  Arena arena;
  Value root;
  SourceForm form;
  const ReadOptions commented{.strictEnd = true, .comments = true, .form = &form};
  Failure read = parseWhole(input, arena, root, commented);
  Value strict;
  Failure readStrict = parseDocument(input, arena, strict, ReadOptions{.strictEnd = true});
  if (readStrict.ok()) FUZZ_CHECK(read.ok(), read.message() + "\n" + input);
  if (!read.ok()) {
    FUZZ_CHECK(fuzz::isReadFailureText(read.message()), read.message());
    return 0;
  }
  FUZZ_CHECK(form.usable(), input);
  if (fuzz::shapeOf(root, kMaxIndentation).indentation > kMaxIndentation) return 0;

  std::string kept;
  buildKeptText(root, form, {}, kept);
  if (!form.repeatsNames()) FUZZ_CHECK(kept == input, input + "\n----\n" + kept);
  if (readStrict.ok()) FUZZ_CHECK(canonical(strict) == canonical(root), input);
  if (!root.isObject()) return 0;

  Object& top = root.asObject();
  std::vector<std::string_view> names;
  for (const Member& m : top.members()) names.push_back(m.name());
  if (!names.empty()) top.remove(names.front());
  if (names.size() > 1) top.set(names.back(), Value::number(0.5));
  Object* added = Object::make(arena, {}, false);
  added->set(arena.copyString("k"), Value::boolean(true));
  top.set(arena.copyString("added"), Value::object(added));
  std::string changed;
  buildKeptText(root, form, KeptLayout{.indent = size % 2 == 0 ? "" : "  "}, changed);
  Value again;
  Failure reread = parseWhole(changed, arena, again, ReadOptions{.strictEnd = true, .comments = true});
  FUZZ_CHECK(reread.ok(), reread.message() + "\n" + input + "\n----\n" + changed);
  FUZZ_CHECK(canonical(again) == canonical(root), input + "\n----\n" + changed);
  return 0;
}
