#pragma once

#include <string>

#include "document/arena.h"
#include "document/object.h"
#include "document/reader.h"
#include "document/value.h"
#include "service/mergeobserver.h"
#include "service/mergerequest.h"
#include "system/failure.h"
#include "system/pathwalk.h"

namespace vornelith {

/// Carries out merges. Holds no state: one instance serves any number of calls.
class mergeServiceImpl {
 public:
  /// Reads the source and the delta, merges, writes the destination, as one merge job
  /// (mergejob.h); the first failure wins.
  Failure Merge(mergeRequest& request) const;

  /// Reads the JSON file at `path` into `root` (an object, or null for a top-level null).
  Failure parseFile(const std::string& path, Arena& arena, Value& root) const;
  /// parseFile with the options of a read: a strict end, the place of a failure.
  Failure parseFile(const std::string& path, Arena& arena, Value& root, const ReadOptions& options) const;
  /// parseFile of an input that is already open, such as standard input; `name` stands for
  /// its path in messages. The descriptor stays open.
  Failure parseOpened(int fd, std::string_view name, Arena& arena, Value& root,
                      const ReadOptions& options) const;

  /// Writes `root` to `path` in the canonical text form. An existing single-link regular file
  /// is replaced only once the whole text is safely written beside it (see ReplacingFile).
  Failure dumpFile(const std::string& path, const Value& root) const;
  /// dumpFile of a destination that DestinationLock walked to already (`opened`, which it takes
  /// over: the file opened, or the folder where a missing one is made); one that holds neither
  /// is walked to here.
  Failure dumpFile(const std::string& path, const Value& root, WalkedFile& opened) const;
  /// Writes the text of `root` through an open descriptor as it stands (standard output):
  /// nothing is replaced. `name` stands for its path in messages.
  Failure dumpOpened(int fd, std::string_view name, const Value& root) const;
  /// dumpFile and dumpOpened of a text made already (a form other than the canonical one).
  Failure dumpText(const std::string& path, std::string_view text, WalkedFile& opened) const;
  Failure dumpOpenedText(int fd, std::string_view name, std::string_view text) const;
  /// Whether dumpFile could open `path`: success, or the failure its open would give (a folder
  /// that does not exist, a file or folder that may not be written). Nothing is created.
  Failure probeDestination(const std::string& path) const;
  /// The current text of the file at `path`, opened as a source is, to compare a new text with;
  /// empty when no file has that name.
  Failure currentText(const std::string& path, std::string& text) const;

  /// Merges `delta` into `source` in place under request.mode. `source` may be null (an
  /// absent document): it becomes an object only when the mode puts a delta member into it,
  /// as add does with a delta that has members.
  Failure mergeMaps(Value& source, const Value& delta, const mergeRequest& request, Arena& arena) const;
  /// mergeMaps that tells `observer` (when not null) what the merge drops and where it fails.
  Failure mergeMaps(Value& source, const Value& delta, const mergeRequest& request, Arena& arena,
                    IMergeObserver* observer) const;

  /// A new array of the index's members that are not empty objects, in index order (an element
  /// emptied under remove is left out): the rebuild with which the keyed array merge ends.
  static Array* arrayOf(Object& index, Arena& arena);
};

}  // namespace vornelith
