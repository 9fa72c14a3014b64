/*
 * Parses each input on its own and turns the faults into an exit status. A fault travels as text
 * from faultOf to checkFiles, where an empty string means the file passed. The canonical
 * comparison needs a successful parse first, since it rebuilds the text from the parsed value.
 */
#include "runner/checkfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "document/arena.h"
#include "document/reader.h"
#include "document/writer.h"
#include "runner/places.h"
#include "service/mergeservice.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith::runner {

namespace {

// The place of the byte at `offset` of `text`.
TextPlace placeIn(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t lines = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return TextPlace{offset, lines + 1, offset - lineStart + 1};
}

// What is wrong with the file at `path`, or the empty text.
std::string faultOf(const mergeServiceImpl& service, const std::string& path, bool canonical, bool comments) {
  Arena arena;  // this file's values only
  Value root;
  TextPlace place;
  const ReadOptions options{.strictEnd = true, .failedAt = &place, .comments = comments};
  if (Failure read = service.parseFile(path, arena, root, options); !read.ok())
    return readFailureText(path, place, read.message());
  if (!canonical) return {};
  std::string text;
  if (Failure f = service.currentText(path, text); !f.ok()) return f.message();
  std::string fixed;
  buildText(root, fixed);
  if (text == fixed) return {};
  // The four-iterator mismatch stops at the shorter text's end, so where one text is a prefix of
  // the other, the place is where the shorter ends.
  const size_t at = static_cast<size_t>(
      std::mismatch(text.begin(), text.end(), fixed.begin(), fixed.end()).first - text.begin());
  return placePrefix(path, placeIn(text, at)) + "not in the fixed text form (as vornelith writes it)";
}

}  // namespace

int checkFiles(const Arguments& arguments) {
  const mergeServiceImpl service;
  int status = 0;
  for (const std::string& path : arguments.inputs) {
    std::string fault;
    try {
      fault = faultOf(service, path, arguments.canonical, arguments.jsonc);
    } catch (const std::bad_alloc&) {
      // Caught inside the loop, so running out of memory on one file still lets the later ones be
      // checked.
      fault = systemFailure("read", path, ENOMEM).message();
    }
    if (fault.empty()) continue;
    status = 1;
    fault.push_back('\n');
    (void)sys::writeAll(STDERR_FILENO, fault);
  }
  return status;
}

}  // namespace vornelith::runner
