// Any bytes through the reader. Never a crash; a failure says one of the reader's messages, the
// same through a small window as through one that holds the whole text; where the read succeeds, the written
// text is the same from one thread and from several, and a fixed point (read again and written again it gives
// the same bytes) and the document read back equals the first one, numbers bit for bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "document/reader.h"
#include "document/writer.h"
#include "fuzz_support.h"

namespace {

// Inputs beyond this are not worth the time of one run.
constexpr size_t kMaxInput = 1 << 20;
// Documents whose text would hold more tabs than this are read but not written: a few hundred
// levels of nesting already make megabytes of indentation.
constexpr size_t kMaxIndentation = 1 << 22;

// Collects what writeDocument hands its output.
class StringCollector final : public vornelith::Output {
 public:
  explicit StringCollector(std::string& to) : to_(to) {}
  bool append(std::string_view piece) override {
    to_.append(piece);
    return true;
  }
  vornelith::Failure finish() override { return vornelith::Failure(); }

 private:
  std::string& to_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornelith;
  if (size > kMaxInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Arena arena;
  Value first;
  Failure read = parseDocument(input, arena, first, size + 1);
  // A window of 1 to 16 bytes, chosen by the input's length, ends inside tokens of every kind.
  Value windowed;
  Failure readWindowed = parseDocument(input, arena, windowed, 1 + size % 16);
  FUZZ_CHECK(readWindowed.ok() == read.ok(), input);
  if (!read.ok()) {
    FUZZ_CHECK(fuzz::isReadFailureText(read.message()), read.message());
    FUZZ_CHECK(readWindowed.message() == read.message(), read.message() + "\n" + readWindowed.message());
    return 0;
  }
  FUZZ_CHECK(first.isObject() || first.isNull(), input);
  if (fuzz::shapeOf(first, kMaxIndentation).indentation > kMaxIndentation) return 0;

  std::string text;
  buildText(first, text);
  fuzz::checkWrittenBytes(text);
  std::string textWindowed;
  buildText(windowed, textWindowed);
  FUZZ_CHECK(textWindowed == text, text + "\n----\n" + textWindowed);
  // Several threads, forced on whatever the size, write the same bytes.
  std::string textThreaded;
  {
    StringCollector collect(textThreaded);
    forceWriterThreads(3);
    (void)writeDocument(collect, first);
    forceWriterThreads(0);
  }
  FUZZ_CHECK(textThreaded == text, text + "\n----\n" + textThreaded);

  Value second;
  Failure again = parseDocument(text, arena, second);
  FUZZ_CHECK(again.ok(), again.ok() ? text : again.message() + "\n" + text);
  std::string textAgain;
  buildText(second, textAgain);
  FUZZ_CHECK(textAgain == text, text + "\n----\n" + textAgain);
  FUZZ_CHECK(fuzz::documentsEqual(first, second), text);
  return 0;
}
