#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "document/arena.h"
#include "document/reader.h"
#include "document/value.h"
#include "service/mergeobserver.h"
#include "service/modes.h"
#include "system/failure.h"

namespace vornelith {

/// One input of a merge job: a path that the job walks and opens, or a descriptor that is
/// open already (standard input), which the job reads and leaves open.
struct MergeInput {
  std::string path;  // the path; for a descriptor, the name that stands for it in messages
  int fd = -1;       // >= 0: read from this descriptor instead of opening `path`
  /// For a descriptor: when given, receives the text as far as it was read, which cannot be
  /// read again (a front end finds places in it afterwards).
  std::string* kept = nullptr;
};

/// Where a merge job puts its result.
enum class MergeOutput {
  File,        // replaces the file at the destination path (see ReplacingFile), under the lock
  Descriptor,  // writes the text through destinationFd as it stands
  Check,       // nothing: the job ends once the merge went through
  Diff,        // nothing: the destination's current text and the new one come back in the outcome
};

/// What a front end hears of a merge job beyond what the merge drops and where it failed.
class IMergeJobObserver : public IMergeObserver {
 public:
  /// Input `input` (0 the source, then the deltas) was read.
  virtual void read(size_t /*input*/) {}
  /// The delta `input` (1 for the first) is about to be merged into the source.
  virtual void merging(size_t input) = 0;
  /// Every delta went in; a failure stops the job before anything is written.
  virtual Failure merged() = 0;
  /// The job starts again from reading the inputs: another writer changed the destination
  /// after this run read it, and nothing was written. What was heard so far is of no account.
  virtual void startingOver() {}
};

/// A way of putting one delta into the source other than a mode's merge (a patch, say).
class IMergeStep {
 public:
  virtual ~IMergeStep() = default;
  /// Puts `delta` into `source` in place; both live in `arena`. The first failure. `observer`,
  /// when not null, hears what the step changes and likely did not mean, as from a merge.
  virtual Failure apply(Value& source, const Value& delta, Arena& arena, IMergeObserver* observer) const = 0;
};

/// One merge: a source and one or more deltas, merged in order, and one output.
struct MergeJob {
  const IMergeMode* mode = &modeAdd::instance;
  const IMergeStep* step = nullptr;  // when set, each delta goes in through it, not by the mode
  std::vector<MergeInput> inputs;    // the source, then the deltas in order
  MergeOutput output = MergeOutput::File;
  std::string destination;  // File, Diff: the path; Descriptor: the name that stands for it
  int destinationFd = -1;   // Descriptor
  ReadOptions read{};       // how every input is read
  /// When given, the source's text and the place of each of its values are kept here
  /// (ReadOptions::form).
  SourceForm* sourceForm = nullptr;
  /// When given, the text of the merged document for Diff, Descriptor and File, instead of the
  /// canonical one.
  std::function<void(const Value& root, std::string& text)> makeText;
  IMergeJobObserver* observer = nullptr;
};

/// The step of a job that failed.
enum class JobStep {
  None,     // nothing failed
  Input,    // opening or reading input `input` (its text included)
  Merge,    // merging input `input` into the source (its path in the observer's failedAt)
  Refused,  // the observer's merged() stopped the job
  Output,   // writing the destination, or reading its current text for a diff
  Memory,   // memory ran out; the message names the step and its file
};

/// How a merge job ended.
struct MergeOutcome {
  Failure failure;
  JobStep step = JobStep::None;
  size_t input = 0;    // Input, Merge: the input's index in MergeJob::inputs
  std::string before;  // Diff: the destination's current text (empty when it does not exist)
  std::string after;   // Diff: the new text
};

/// Carries out `job`: takes the destination's lock (File), reads the inputs one after the other
/// into one arena, merges each delta into the source, and writes the result; the first failure
/// ends it and nothing is written then. A File job whose destination another writer changed
/// after it was read (possible only while another user's read lock keeps runs from taking
/// turns) starts again, for up to a minute, and then ends with "write <destination>: resource
/// temporarily unavailable".
MergeOutcome runMergeJob(const MergeJob& job);

}  // namespace vornelith
