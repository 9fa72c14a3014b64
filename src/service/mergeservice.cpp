#include "service/mergeservice.h"

#include <fcntl.h>

#include <new>
#include <vector>

#include "document/reader.h"
#include "service/merger.h"
#include "service/modes.h"
#include "system/fileio.h"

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
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure("open", path, errno);
  Failure result = readDocument(fd, path, arena, root);
  closeQuietly(fd);
  return result;
}

Failure mergeServiceImpl::mergeMaps(Value& source, const Value& delta, const mergeRequest& request,
                                    Arena& arena) const {
  if (!delta.isObject()) return Failure();  // an absent delta has no members
  if (!source.isObject()) {
    // An absent source has no members either. Mode add still has to put the delta's members
    // somewhere: it starts from an empty object.
    if (request.mode != &modeAdd::instance || delta.asObject().size() == 0) return Failure();
    source = Value::object(arena.newObject({}, false));
  }
  Merger merger(*this, *request.mode, arena);
  return merger.run(source.asObject(), delta.asObject());
}

Array* mergeServiceImpl::arrayOf(Object& index, Arena& arena) const {
  Array* array = arena.newArray(index.size());
  for (const Member& m : index.members())
    if (m.value.asObject().size() > 0) Arena::push(*array, m.value);
  return array;
}

}  // namespace vornelith
