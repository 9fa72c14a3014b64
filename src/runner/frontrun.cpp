#include "runner/frontrun.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "document/textform.h"
#include "document/writer.h"
#include "main/commandline.h"
#include "main/filecommands.h"
#include "main/runlog.h"
#include "runner/arguments.h"
#include "runner/checkfiles.h"
#include "runner/explain.h"
#include "runner/mergefailure.h"
#include "runner/places.h"
#include "runner/preview.h"
#include "runner/warnings.h"
#include "service/mergejob.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "service/patch.h"
#include "system/errors.h"
#include "system/process.h"
#include "system/sys.h"

namespace vornelith::runner {

namespace {

constexpr std::string_view kProgram = "vornelith-run: ";
constexpr std::string_view kStandardInput = "<stdin>";
constexpr std::string_view kStandardOutput = "<stdout>";

void tell(std::string_view line) {
  std::string text(kProgram);
  text.append(line);
  text.push_back('\n');
  (void)sys::writeAll(STDERR_FILENO, text);
}

std::string displayName(const std::string& path) { return path == "-" ? std::string(kStandardInput) : path; }

// The messages that the file commands log, to tell them again on standard error.
std::vector<std::string>* heard = nullptr;
void hear(std::string_view message) {
  if (heard != nullptr) heard->emplace_back(message);
}

int fileCommand(const Arguments& arguments) {
  std::vector<std::string> messages;
  heard = &messages;
  runlog::setListener(hear);
  bool done = false;
  switch (arguments.command) {
    case Arguments::Command::Move: done = moveFile(arguments.path, arguments.destination); break;
    case Arguments::Command::Rename: done = rename(arguments.path, arguments.destination); break;
    default: done = removeFile(arguments.path); break;
  }
  runlog::setListener(nullptr);
  heard = nullptr;
  if (done) return 0;
  for (const std::string& message : messages) tell(message);
  return 1;
}

// The step of a patch job: each overlay onto the document, by the patch's rules.
class PatchStep final : public IMergeStep {
 public:
  PatchStep(const std::vector<PatchKey>& keys, IPatchObserver& observer) : keys_(keys), observer_(observer) {}
  Failure apply(Value& source, const Value& delta, Arena& arena, IMergeObserver* observer) const override {
    return patchDocument(source, delta, arena, keys_, &observer_, observer);
  }

 private:
  const std::vector<PatchKey>& keys_;
  IPatchObserver& observer_;
};

// One merge or patch through the service's merge job: the job reads, merges and writes; this
// tells the user what happened, in words that name the file and the place.
class MergeRun final : public IMergeJobObserver {
 public:
  explicit MergeRun(const Arguments& arguments)
      : arguments_(arguments), mode_(modeOfOperator(arguments.mergeOperator)) {}

  int run() {
    const bool preview = arguments_.preview != Arguments::Preview::None;
    if (!preview) {
      if (patch()) {
        logLine("Inside Patch");
      } else {
        logLine(mode_.logText);
      }
    }
    MergeJob job;
    job.mode = mode_.mode;
    const PatchStep patchStep(arguments_.keys, warnings_);
    if (patch()) job.step = &patchStep;
    for (size_t k = 0; k < arguments_.inputs.size(); ++k) job.inputs.push_back(inputOf(k));
    job.destination = arguments_.destination;
    switch (arguments_.preview) {
      case Arguments::Preview::Check: job.output = MergeOutput::Check; break;
      case Arguments::Preview::Diff: job.output = MergeOutput::Diff; break;
      case Arguments::Preview::None:
        if (arguments_.destination == "-") {
          job.output = MergeOutput::Descriptor;
          job.destination = kStandardOutput;
          job.destinationFd = STDOUT_FILENO;
        }
        break;
    }
    TextPlace place;
    job.read = ReadOptions{.strictEnd = true,
                           .failedAt = &place,
                           .numberLosses = &losses_,
                           .comments = arguments_.jsonc,
                           .sawComments = &sawComments_};
    if (arguments_.keepFormat) job.sourceForm = &form_;
    if (arguments_.keepFormat || !arguments_.indent.empty()) {
      job.makeText = [this](const Value& root, std::string& text) {
        if (arguments_.keepFormat) {
          buildKeptText(root, form_, KeptLayout{.indent = arguments_.indent}, text);
          return;
        }
        buildText(root, text);
        reindentCanonical(text, arguments_.indent);
      };
    }
    job.observer = this;
    MergeOutcome outcome = runMergeJob(job);
    if (outcome.failure.ok() && job.output == MergeOutput::Diff) {
      changes_ = outcome.before != outcome.after;
      outcome.failure = showDiff(arguments_.destination, outcome.before, outcome.after);
    }
    // What the write would meet: a folder that is not there, a file that may not be written.
    if (outcome.failure.ok() && job.output == MergeOutput::Check && arguments_.destination != "-") {
      outcome.failure = mergeServiceImpl().probeDestination(arguments_.destination);
      outcome.step = JobStep::Output;
    }
    const Failure& result = outcome.failure;
    if (!result.ok()) describe(outcome, place);
    if (!preview) logLine(result.ok() ? Failure() : Failure(logged_));
    if (result.ok()) {
      if (arguments_.explain) explain(job.inputs);
      return changes_ && arguments_.exitCode ? 1 : 0;
    }
    tell(shown_);
    return 1;
  }

  // What the merge drops, and where it failed, go to the warnings.
  void elementsCollapsed(std::span<const PathStep> path, std::string_view keyField, bool inDelta,
                         size_t dropped) override {
    warnings_.elementsCollapsed(path, keyField, inDelta, dropped);
  }
  void elementsWithoutKey(std::span<const PathStep> path, std::string_view keyField, size_t count,
                          size_t total) override {
    warnings_.elementsWithoutKey(path, keyField, count, total);
  }
  void failedAt(std::span<const PathStep> path, MergeFailureKind kind, const Value& sourceValue,
                const Value& deltaValue) override {
    warnings_.failedAt(path, kind, sourceValue, deltaValue);
  }
  void emptyObjectRetiresNothing(std::span<const PathStep> path) override {
    warnings_.emptyObjectRetiresNothing(path);
  }
  void nameDiffersOnlyInCase(std::span<const PathStep> path, std::string_view sourceName) override {
    warnings_.nameDiffersOnlyInCase(path, sourceName);
  }
  void read(size_t input) override {
    // The source's own numbers keep their text in its form: only a changed one is written anew.
    const bool keptText = arguments_.keepFormat && input == 0;
    if (losses_.count > 0 && !keptText) warnings_.numbersNotHeld(nameOf(input), losses_);
    losses_ = NumberLosses{};
    // The canonical form has no place for a comment: said once for each input that held one.
    if (sawComments_ && !arguments_.keepFormat)
      commentsLost_.push_back(nameOf(input) +
                              ": comments are not kept in the canonical form (--keep-format keeps "
                              "the source's)");
  }
  void merging(size_t input) override {
    warnings_.mergingInto(nameOf(0), nameOf(input));
    explanation_.merging(input);
  }
  bool wantsChanges() const override { return arguments_.explain; }
  void changed(std::span<const PathStep> path, const Value* before, const Value* after) override {
    explanation_.changed(path, before, after);
  }
  // Tells the warnings; under --strict they fail the run.
  Failure merged() override {
    if (arguments_.explain) explanation_.settle();
    std::vector<std::string> all = commentsLost_;
    all.insert(all.end(), warnings_.all().begin(), warnings_.all().end());
    if (all.empty()) return Failure();
    if (arguments_.strict) {
      for (const std::string& warning : all) tell(warning);
      return Failure(all.front());
    }
    if (!arguments_.quiet) {
      for (const std::string& warning : all) {
        if (std::find(told_.begin(), told_.end(), warning) != told_.end()) continue;
        tell("warning: " + warning);
        told_.push_back(warning);
      }
    }
    return Failure();
  }
  // The job starts again (another writer changed the destination after it was read): what the
  // inputs said the first time goes, and a warning told already is not told twice.
  void startingOver() override {
    warnings_ = Warnings();
    explanation_ = Explanation();
    commentsLost_.clear();
    losses_ = NumberLosses{};
    sawComments_ = false;
  }

 private:
  std::string nameOf(size_t input) const { return displayName(arguments_.inputs[input]); }
  // --explain: each changed path on standard error, after the diff.
  void explain(const std::vector<MergeInput>& inputs) const {
    std::string text;
    for (const std::string& line : explanation_.lines(inputs, arguments_.jsonc))
      text.append(line).push_back('\n');
    (void)sys::writeAll(STDERR_FILENO, text);
  }
  bool patch() const { return arguments_.command == Arguments::Command::Patch; }
  MergeInput inputOf(size_t input) const {
    const std::string& path = arguments_.inputs[input];
    return path == "-" ? MergeInput{std::string(kStandardInput), STDIN_FILENO, &standardInput_}
                       : MergeInput{path};
  }
  bool severalDeltas() const { return arguments_.inputs.size() > 2; }

  // The failure as standard error tells it (shown_) and as the run log records it (logged_).
  void describe(const MergeOutcome& outcome, const TextPlace& place) {
    const std::string& message = outcome.failure.message();
    shown_ = logged_ = message;
    switch (outcome.step) {
      case JobStep::Input: {
        // A failure of the text names its place; one of opening or reading names the path already.
        if (place.line == 0) break;
        const std::string current = nameOf(outcome.input);
        shown_ = readFailureText(current, place, message);
        if (severalDeltas() && outcome.input > 0) logged_ = current + ": " + message;
        break;
      }
      case JobStep::Merge: {
        const std::string current = nameOf(outcome.input);
        // A patch's failure names its path itself; the place is the overlay's.
        const MergeInput overlay = inputOf(outcome.input);
        shown_ = patch() ? placeOfPath(overlay, warnings_.patchFailure().steps(), arguments_.jsonc) + message
                         : mergeFailureText(warnings_.failure(), inputOf(0), overlay, arguments_.jsonc);
        if (severalDeltas()) logged_ = current + ": " + message;
        break;
      }
      case JobStep::Refused: shown_ = "--strict: nothing written"; break;
      default: break;
    }
  }

  const Arguments& arguments_;
  const ModeRow& mode_;
  Warnings warnings_;
  Explanation explanation_;
  mutable std::string standardInput_;  // its text as read, for the places in it
  NumberLosses losses_;                // of the input being read
  std::string shown_;
  std::string logged_;
  bool changes_ = false;           // --diff: the destination would change
  bool sawComments_ = false;       // the input just read held a comment
  std::vector<std::string> told_;  // the warnings told, once each where the job starts again
  std::vector<std::string> commentsLost_;
  SourceForm form_;  // of the source's text, with --keep-format
};

}  // namespace

int frontRun(int argc, char** argv) {
  setUpProcess();
  Arguments arguments;
  std::string usage;
  if (std::string problem = checkArguments(argc, argv, arguments, usage); !problem.empty()) {
    tell(problem);
    (void)sys::writeAll(STDERR_FILENO, usage + "\n");
    return 2;
  }

  if (arguments.command == Arguments::Command::Help || arguments.command == Arguments::Command::Version) {
    const std::string text = arguments.command == Arguments::Command::Help
                                 ? std::string(helpText())
                                 : "vornelith-run " VORNELITH_VERSION "\n";
    if (const sys::Result<size_t> written = sys::writeAll(STDOUT_FILENO, text); !written.ok()) {
      tell(systemFailure("write", kStandardOutput, written.error).message());
      return 1;
    }
    return 0;
  }

  if (arguments.command == Arguments::Command::Check) return checkFiles(arguments);

  // A preview changes nothing, so it leaves no trace in the run log either; nor does a merge to
  // standard output, a preview of sorts, unless a run log is named.
  const bool mergeOrPatch =
      arguments.command == Arguments::Command::Merge || arguments.command == Arguments::Command::Patch;
  const bool toStandardOutput = mergeOrPatch && arguments.destination == "-";
  const bool preview =
      arguments.preview != Arguments::Preview::None || (toStandardOutput && !arguments.logNamed);
  if (arguments.log && !preview) {
    if (Failure opened = openRunLog(arguments.logPath); !opened.ok()) {
      tell(opened.message());
      return 2;
    }
  }
  const CommandLine commandLine{argc, argv};
  if (!preview) logLine("Arguments ", commandLine);

  if (mergeOrPatch) return MergeRun(arguments).run();
  return fileCommand(arguments);
}

}  // namespace vornelith::runner
