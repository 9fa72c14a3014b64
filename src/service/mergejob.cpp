#include "service/mergejob.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <string_view>

#include "document/arena.h"
#include "document/textform.h"
#include "document/value.h"
#include "document/writer.h"
#include "service/mergerequest.h"
#include "service/mergeservice.h"
#include "service/streammerge.h"
#include "system/destinationlock.h"
#include "system/errors.h"
#include "system/memory.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Where the job is, for the message of an allocation that fails: the step's word and its file.
struct Stage {
  std::string_view word;
  const std::string* path;
};

class JobRun {
 public:
  explicit JobRun(const MergeJob& job) : job_(job) { request_.mode = job.mode; }

  MergeOutcome run() {
    try {
      outcome_.failure = steps();
    } catch (const std::bad_alloc&) {
      // Documents too large for memory end the job like any other failure, before anything is
      // written: the step that ran out and its file say where.
      outcome_.failure = systemFailure(stage_.word, *stage_.path, ENOMEM);
      outcome_.step = JobStep::Memory;
    }
    if (outcome_.failure.ok()) outcome_.step = JobStep::None;
    return std::move(outcome_);
  }

  /// Whether the write failed, nothing written, because another writer changed or replaced the
  /// destination after this run walked to it (see DestinationLock::overtaken).
  bool overtaken() const { return overtaken_; }

 private:
  Failure steps() {
    // Runs that write one destination take turns, from reading the source until the result is
    // in place: one that writes one of its inputs reads the result of the run before it.
    DestinationLock lock;
    if (job_.output == MergeOutput::File) {
      std::vector<std::string> paths;
      for (const MergeInput& input : job_.inputs)
        if (input.fd < 0) paths.push_back(input.path);
      if (Failure f = lock.take(job_.destination, paths); !f.ok()) return fail(JobStep::Output, std::move(f));
    }
    // A large source merges in pieces, on as many threads as the process may use; where that
    // cannot be done, nothing of it remains and the job runs as below.
    Failure creating;
    if (streamable(job_)) {
      StreamedRun streamed = streamMerge(job_, lock);
      if (streamed.done) {
        outcome_.input = job_.inputs.size() - 1;
        overtaken_ = lock.overtaken(streamed.written);
        return fail(JobStep::Output, std::move(streamed.written));
      }
      if (streamed.created) creating = std::move(streamed.creating);
    }
    Value source;
    if (Failure f = read(0, source); !f.ok()) return f;
    for (size_t k = 1; k < job_.inputs.size(); ++k) {
      Value delta;
      if (Failure f = read(k, delta); !f.ok()) return f;
      stage_ = Stage{"merge", &job_.inputs[k].path};
      outcome_.input = k;
      if (job_.observer != nullptr) job_.observer->merging(k);
      Failure merged = job_.step != nullptr
                           ? job_.step->apply(source, delta, arena_, job_.observer)
                           : service_.mergeMaps(source, delta, request_, arena_, job_.observer);
      if (!merged.ok()) return fail(JobStep::Merge, std::move(merged));
    }
    if (job_.observer != nullptr) {
      if (Failure f = job_.observer->merged(); !f.ok()) return fail(JobStep::Refused, std::move(f));
    }
    stage_ = Stage{"write", &job_.destination};
    Failure written;
    switch (job_.output) {
      case MergeOutput::Check: break;
      case MergeOutput::Diff:
        written = service_.currentText(job_.destination, outcome_.before);
        if (written.ok()) textOf(source, outcome_.after);
        break;
      case MergeOutput::Descriptor:
        if (job_.makeText) {
          std::string text;
          job_.makeText(source, text);
          written = service_.dumpOpenedText(job_.destinationFd, job_.destination, text);
        } else {
          written = service_.dumpOpened(job_.destinationFd, job_.destination, source);
        }
        break;
      case MergeOutput::File:
        // A destination that was missing when the inputs were read may have been made since by
        // another run: this one then writes after it, under the lock.
        written = lock.missing() ? lock.takeCreating(job_.destination, 0666) : std::move(creating);
        if (written.ok() && job_.makeText) {
          std::string text;
          job_.makeText(source, text);
          written = service_.dumpText(job_.destination, text, lock.file());
        } else if (written.ok()) {
          written = service_.dumpFile(job_.destination, source, lock.file());
        }
        overtaken_ = lock.overtaken(written);
        break;
    }
    return fail(JobStep::Output, std::move(written));
  }

  void textOf(const Value& root, std::string& text) const {
    if (job_.makeText) {
      job_.makeText(root, text);
    } else {
      buildText(root, text);
    }
  }

  // Reads input `index` into `root`.
  Failure read(size_t index, Value& root) {
    const MergeInput& input = job_.inputs[index];
    stage_ = Stage{"read", &input.path};
    outcome_.input = index;
    ReadOptions options = job_.read;
    if (index == 0) options.form = job_.sourceForm;
    Failure f = input.kept != nullptr ? readKeeping(input, root, options)
                : input.fd >= 0       ? service_.parseOpened(input.fd, input.path, arena_, root, options)
                                      : service_.parseFile(input.path, arena_, root, options);
    if (f.ok() && job_.observer != nullptr) job_.observer->read(index);
    return fail(JobStep::Input, std::move(f));
  }

  // A descriptor read as parseOpened reads it, each piece also appended to input.kept.
  Failure readKeeping(const MergeInput& input, Value& root, const ReadOptions& options) {
    class KeepingSource final : public TextSource {
     public:
      explicit KeepingSource(const MergeInput& input) : input_(input) {}
      Failure read(char* to, size_t room, size_t& n) override {
        const sys::Result<size_t> got = sys::read(input_.fd, to, room);
        if (!got.ok()) return systemFailure("read", input_.path, got.error);
        n = got.value;
        input_.kept->append(to, n);
        return Failure();
      }

     private:
      const MergeInput& input_;
    };
    input.kept->clear();
    KeepingSource source(input);
    if (options.comments || options.form != nullptr) {
      // Read whole first, as readDocument reads such a text.
      char piece[65536];
      for (size_t n = 1; n > 0;)
        if (Failure f = source.read(piece, sizeof piece, n); !f.ok()) return f;
      return parseWhole(*input.kept, arena_, root, options);
    }
    return parseText(source, kReadWindow, arena_, root, options);
  }

  Failure fail(JobStep step, Failure f) {
    if (!f.ok()) outcome_.step = step;
    return f;
  }

  const MergeJob& job_;
  mergeServiceImpl service_;
  mergeRequest request_;
  Arena arena_;  // every value of every input; freed whole when the job is done
  MergeOutcome outcome_;
  Stage stage_{"read", &job_.inputs.front().path};
  bool overtaken_ = false;
};

// How long a job starts again for a destination that other writers keep changing under it: as
// long as a run waits for the lock.
constexpr long kLongestRetrySeconds = 60;

// Monotonic seconds; LONG_MAX where the clock cannot be read (no further attempt then).
long now() {
  const sys::Result<struct timespec> time = sys::clockGettime(CLOCK_MONOTONIC);
  return time.ok() ? static_cast<long>(time.value.tv_sec) : LONG_MAX;
}

}  // namespace

MergeOutcome runMergeJob(const MergeJob& job) {
  if (job.inputs.empty()) return MergeOutcome{};
  // A run overtaken by another writer (one that wrote while another user's read lock kept both
  // from taking turns) wrote nothing: it starts again from reading its inputs, after a pause of
  // a random length (growing, so that runs that keep meeting each other part), for as long as
  // a run waits for the lock. A descriptor read once cannot be read again: such a job ends with
  // the failure.
  bool again = true;
  for (const MergeInput& input : job.inputs) again = again && input.fd < 0;
  const long deadline = now() + kLongestRetrySeconds;
  for (long longest = 1'000'000;; longest = std::min(longest * 2, 64'000'000L)) {
    JobRun run(job);
    MergeOutcome outcome = run.run();
    if (!again || !run.overtaken() || now() >= deadline) return outcome;
    if (job.observer != nullptr) job.observer->startingOver();
    const long pause = 1 + static_cast<long>(randomBits() % static_cast<uint64_t>(longest));
    (void)sys::nanosleep(timespec{0, pause});
  }
}

}  // namespace vornelith
