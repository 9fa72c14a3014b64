#include "service/mergeservice.h"

#include <fcntl.h>

#include <cerrno>

#include "document/reader.h"
#include "service/mergejob.h"
#include "service/merger.h"
#include "service/modes.h"
#include "system/descriptors.h"
#include "system/errors.h"
#include "system/pathwalk.h"
#include "system/sys.h"

namespace vornelith {

Failure mergeServiceImpl::Merge(mergeRequest& request) const {
  request.mode = &modeFor(request.modeName);
  MergeJob job;
  job.mode = request.mode;
  job.inputs = {MergeInput{request.sourceFile}, MergeInput{request.deltaFile}};
  job.destination = request.destinationFile;
  return runMergeJob(job).failure;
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
  return readDocument(opened.value.fd(), descriptors::expectedSize(opened.value.status()), path, arena, root,
                      options);
}

Failure mergeServiceImpl::parseOpened(int fd, std::string_view name, Arena& arena, Value& root,
                                      const ReadOptions& options) const {
  return readDocument(fd, descriptors::expectedSize(fd), name, arena, root, options);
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
  Object* start = Object::make(arena, {}, false);
  if (Failure f = merger.run(*start, delta.asObject()); !f.ok()) return f;
  if (!start->empty()) source = Value::object(start);
  return Failure();
}

Array* mergeServiceImpl::arrayOf(Object& index, Arena& arena) {
  Array* array = arena.newArray(index.size());
  for (const Member& m : index.members())
    if (!m.value.asObject().empty()) array->push(m.value);
  return array;
}

}  // namespace vornelith
