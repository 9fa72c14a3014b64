#include "service/mergeservice.h"

#include <fcntl.h>

#include <cerrno>
#include <new>
#include <vector>

#include "document/reader.h"
#include "service/merger.h"
#include "service/modes.h"
#include "system/destinationlock.h"
#include "system/errors.h"
#include "system/pathwalk.h"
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
    // A run that writes one of its inputs holds a lock from reading the source until its result
    // is in place, so that another such run reads that result and adds its delta to it.
    DestinationLock lock;
    if (Failure f = lock.take(request.destinationFile, {&request.sourceFile, &request.deltaFile}); !f.ok())
      return f;
    if (Failure f = parseFile(request.sourceFile, arena, source); !f.ok()) return f;
    path = &request.deltaFile;
    if (Failure f = parseFile(request.deltaFile, arena, delta); !f.ok()) return f;
    if (Failure f = mergeMaps(source, delta, request, arena); !f.ok()) return f;
    op = "write";
    path = &request.destinationFile;
    // Runs that write one destination at once take turns for the writing, so each takes effect.
    lock.takeForWriting(request.destinationFile);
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
  // Every component is walked: a link that another user planted in a folder others may write
  // is not followed, so it cannot hand this run a file that user may not read.
  const sys::Result<WalkedFile> opened = walkOpen(path, WalkRules{});
  if (!opened.ok()) return systemFailure("open", path, opened.error);
  return readDocument(opened.value.fd(), opened.value.status(), path, arena, root, options);
}

Failure mergeServiceImpl::parseOpened(int fd, std::string_view name, Arena& arena, Value& root,
                                      const ReadOptions& options) const {
  return readDocument(fd, name, arena, root, options);
}

Failure mergeServiceImpl::currentText(const std::string& path, std::string& text) const {
  text.clear();
  // Walked like every other input, and without blocking on a FIFO; only a regular file has a
  // text to compare with.
  const sys::Result<WalkedFile> opened = walkOpen(path, WalkRules{.flags = O_RDONLY | O_NONBLOCK});
  if (opened.error == ENOENT) return Failure();
  if (!opened.ok()) return systemFailure("open", path, opened.error);
  if (!S_ISREG(opened.value.status().st_mode)) return Failure();
  char buffer[65536];
  for (;;) {
    const sys::Result<size_t> got = sys::read(opened.value.fd(), buffer, sizeof buffer);
    if (!got.ok()) return systemFailure("read", path, got.error);
    if (got.value == 0) return Failure();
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
  if (!start->empty()) source = Value::object(start);
  return Failure();
}

Array* mergeServiceImpl::arrayOf(Object& index, Arena& arena) { return Merger::rebuiltArray(index, arena); }

}  // namespace vornelith
