#pragma once
// The merge of a large source without its tree: the source's text is split into pieces, each
// piece read, merged with its part of the delta and written by one of several workers into a
// reused buffer, and the main thread hands the pieces' texts to the destination in order. The
// result, the message and what is written are those of the ordinary merge: where the streamed
// run meets anything it is not sure of (a text it cannot split, a piece that does not parse, a
// merge failure, memory, a write), it leaves nothing behind and the ordinary merge runs.
#include <cstddef>

#include "service/mergejob.h"
#include "system/destinationlock.h"
#include "system/failure.h"

namespace vornelith {

/// What a streamed run of a job came to.
struct StreamedRun {
  /// The job ran to its end: `written` is its result (the replacement's commit).
  bool done = false;
  /// It took the lock of a destination that was missing (DestinationLock::takeCreating), with
  /// this result: the ordinary run, when it follows, uses that instead of taking it again.
  bool created = false;
  Failure creating;
  Failure written;
};

/// Whether `job` has the shape a streamed run serves: one delta merged by the mode into a source
/// file of at least the streaming size, written to a destination file, with nothing asked
/// besides (no step, observer, own text form, kept text or read options).
bool streamable(const MergeJob& job);

/// Runs `job` (streamable) streamed, under `lock` (taken on the destination). When the result
/// is not done, nothing of the run remains and the job must run the ordinary way.
StreamedRun streamMerge(const MergeJob& job, DestinationLock& lock);

/// For tests: with `on`, every streamable job streams whatever its source's size, on `threads`
/// workers (1: the calling thread alone); with `finest`, every object and keyed list is taken
/// level by level and entry by entry, whatever its size, in pieces of a few entries. Off gives
/// the choice back to the sizes and the machine.
void forceStreaming(bool on, unsigned threads, bool finest = false);

/// For tests: how many jobs a streamed run has carried to their end in this process.
size_t streamedJobs();

/// For tests: sources of at least `bytes` stream (0: the usual size, 64 MB), so that the rules
/// about which sources stream can be tried on small ones.
void streamingFrom(size_t bytes);

}  // namespace vornelith
