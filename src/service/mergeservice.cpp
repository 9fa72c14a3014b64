#include "service/mergeservice.h"

#include <fcntl.h>

#include <cerrno>
#include <new>
#include <vector>

#include "document/reader.h"
#include "service/merger.h"
#include "service/modes.h"
#include "system/errors.h"
#include "system/sys.h"

namespace vornelith {

Failure mergeServiceImpl::Merge(mergeRequest& request) const {
  request.mode = &modeFor(request.modeName);
  // Documents too large for memory end the merge like any other failure, before anything is
  // written: the step that ran out says which file it was working on.
  std::string_view op = "read";
  const std::string* path = &request.sourceFile;
  try {
    Arena arena;  // every value of both documents; freed whole when the merge is done
    Value source;
    Value delta;
    if (Failure f = parseFile(request.sourceFile, arena, source); !f.ok()) return f;
    path = &request.deltaFile;
    if (Failure f = parseFile(request.deltaFile, arena, delta); !f.ok()) return f;
    if (Failure f = mergeMaps(source, delta, request, arena); !f.ok()) return f;
    op = "write";
    path = &request.destinationFile;
    return dumpFile(request.destinationFile, source);
  } catch (const std::bad_alloc&) {
    return systemFailure(op, *path, ENOMEM);
  }
}

Failure mergeServiceImpl::parseFile(const std::string& path, Arena& arena, Value& root) const {
  return parseFile(path, arena, root, ReadOptions{});
}

Failure mergeServiceImpl::parseFile(const std::string& path, Arena& arena, Value& root,
                                    const ReadOptions& options) const {
  const sys::Result<int> opened = sys::open(path, O_RDONLY | O_CLOEXEC);
  if (!opened.ok()) return systemFailure("open", path, opened.error);
  Failure result = readDocument(opened.value, path, arena, root, options);
  sys::closeQuietly(opened.value);
  return result;
}

Failure mergeServiceImpl::parseOpened(int fd, std::string_view name, Arena& arena, Value& root,
                                      const ReadOptions& options) const {
  return readDocument(fd, name, arena, root, options);
}

Failure mergeServiceImpl::currentText(const std::string& path, std::string& text) const {
  text.clear();
  // Without blocking on a FIFO; only a regular file has a text to compare with.
  const sys::Result<int> opened = sys::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened.error == ENOENT) return Failure();
  if (!opened.ok()) return systemFailure("open", path, opened.error);
  if (const sys::Result<struct stat> st = sys::fstat(opened.value); !st.ok() || !S_ISREG(st.value.st_mode)) {
    sys::closeQuietly(opened.value);
    return st.ok() ? Failure() : systemFailure("read", path, st.error);
  }
  char buffer[65536];
  for (;;) {
    const sys::Result<size_t> got = sys::read(opened.value, buffer, sizeof buffer);
    if (!got.ok() || got.value == 0) {
      sys::closeQuietly(opened.value);
      return got.ok() ? Failure() : systemFailure("read", path, got.error);
    }
    text.append(buffer, got.value);
  }
}

Failure mergeServiceImpl::mergeMaps(Value& source, const Value& delta, const mergeRequest& request,
                                    Arena& arena) const {
  return mergeMaps(source, delta, request, arena, nullptr);
}

Failure mergeServiceImpl::mergeMaps(Value& source, const Value& delta, const mergeRequest& request,
                                    Arena& arena, IMergeObserver* observer) const {
  if (!delta.isObject()) return Failure();  // an absent delta has no members
  Merger merger(*request.mode, arena);
  merger.observe(observer);
  if (source.isObject()) return merger.run(source.asObject(), delta.asObject());
  // An absent source has no members either: every delta member goes to the mode as one the
  // source lacks, on a new empty object. That object takes the source's place only when the
  // mode put something into it.
  Object* start = arena.newObject({}, false);
  if (Failure f = merger.run(*start, delta.asObject()); !f.ok()) return f;
  if (start->size() > 0) source = Value::object(start);
  return Failure();
}

Array* mergeServiceImpl::arrayOf(Object& index, Arena& arena) {
  Array* array = arena.newArray(index.size());
  for (const Member& m : index.members())
    if (m.value.asObject().size() > 0) Arena::push(*array, m.value);
  return array;
}

}  // namespace vornelith
