#include "runner/frontrun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "document/writer.h"
#include "main/commandline.h"
#include "main/filecommands.h"
#include "main/runlog.h"
#include "runner/arguments.h"
#include "runner/preview.h"
#include "runner/warnings.h"
#include "service/merger.h"
#include "service/mergerequest.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "system/errors.h"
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

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null, so that neither the
// run log nor a file ever takes their place.
void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::fstat(fd).error != EBADF) continue;
    const sys::Result<int> opened = sys::open("/dev/null", O_RDWR);
    if (opened.ok() && opened.value != fd) sys::closeQuietly(opened.value);
  }
}

// A reader of standard output that went away is reported where the write fails, not by a
// signal that ends the run without a word.
void ignoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sys::sigaction(SIGPIPE, &ignore, nullptr);
}

// What the two shortest messages of the reader mean.
std::string_view endHint(std::string_view message) {
  if (message == "EOF") return " (no JSON value: the input is empty or only whitespace)";
  if (message == "unexpected EOF") return " (the input ends inside its value)";
  return {};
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

// One merge: every input read and merged in memory, then one output.
class MergeRun {
 public:
  explicit MergeRun(const Arguments& arguments) : arguments_(arguments) {
    request_.modeName = arguments.mergeOperator == "+"   ? "add"
                        : arguments.mergeOperator == "-" ? "remove"
                                                         : "equal";
    request_.mode = &modeFor(request_.modeName);
  }

  int run() {
    const bool preview = arguments_.preview != Arguments::Preview::None;
    if (!preview) logMode();
    Failure result;
    try {
      result = mergeAndWrite();
    } catch (const std::bad_alloc&) {
      // Documents too large for memory end the run like any other failure, nothing written.
      result = systemFailure("read", current_, ENOMEM);
      shown_ = result.message();
      logged_ = result.message();
    }
    if (!preview) logLine(result.ok() ? Failure() : Failure(logged_));
    if (result.ok()) return 0;
    tell(shown_);
    return 1;
  }

 private:
  void logMode() {
    if (arguments_.mergeOperator == "+") {
      logLine("Inside Add");
    } else if (arguments_.mergeOperator == "-") {
      logLine("Inside Remove");
    } else {
      logLine("Inside equal");
    }
  }

  // Reads input `index` (0 the source, then the deltas) into `root`.
  Failure read(size_t index, Value& root) {
    const std::string& path = arguments_.inputs[index];
    current_ = displayName(path);
    TextPlace place;
    const ReadOptions options{.strictEnd = true, .failedAt = &place};
    Failure read = path == "-" ? service_.parseOpened(STDIN_FILENO, kStandardInput, arena_, root, options)
                               : service_.parseFile(path, arena_, root, options);
    if (read.ok()) return read;
    // A failure of the text names its place; one of opening or reading names the path already.
    const bool ofText = place.line > 0;
    shown_ = ofText ? current_ + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) +
                          ": " + read.message() + std::string(endHint(read.message()))
                    : read.message();
    logged_ = ofText && severalDeltas() && index > 0 ? current_ + ": " + read.message() : read.message();
    return read;
  }

  bool severalDeltas() const { return arguments_.inputs.size() > 2; }

  Failure mergeAndWrite() {
    Value source;
    if (Failure f = read(0, source); !f.ok()) return f;
    for (size_t k = 1; k < arguments_.inputs.size(); ++k) {
      Value delta;
      if (Failure f = read(k, delta); !f.ok()) return f;
      warnings_.charge(displayName(arguments_.inputs[0]), current_);
      if (Failure f = service_.mergeMaps(source, delta, request_, arena_, &warnings_); !f.ok()) {
        const bool array =
            f.message().starts_with(kBadDeltaFormat) || f.message().starts_with(kBadSourceFormat);
        std::vector<PathStep> path;
        for (size_t i = 0; i < warnings_.failureNames().size(); ++i)
          path.push_back(PathStep{warnings_.failureNames()[i], warnings_.failureKeys()[i]});
        shown_ = current_ + ": " + f.message() + pathWords(path, array);
        logged_ = severalDeltas() ? current_ + ": " + f.message() : f.message();
        return f;
      }
    }
    if (Failure f = warn(); !f.ok()) return f;
    return write(source);
  }

  // Tells the warnings; under --strict they fail the run.
  Failure warn() {
    const std::vector<std::string>& all = warnings_.all();
    if (all.empty()) return Failure();
    if (arguments_.strict) {
      for (const std::string& warning : all) tell(warning);
      shown_ = "--strict: nothing written";
      logged_ = all.front();
      return Failure(all.front());
    }
    if (!arguments_.quiet) {
      for (const std::string& warning : all) tell("warning: " + warning);
    }
    return Failure();
  }

  Failure write(const Value& source) {
    const std::string& destination = arguments_.destination;
    Failure f;
    switch (arguments_.preview) {
      case Arguments::Preview::Check: return Failure();
      case Arguments::Preview::Diff: {
        std::string before;
        if (f = service_.currentText(destination, before); f.ok()) {
          std::string after;
          buildText(source, after);
          f = showDiff(destination, before, after);
        }
        break;
      }
      case Arguments::Preview::None:
        f = destination == "-" ? service_.dumpOpened(STDOUT_FILENO, kStandardOutput, source)
                               : service_.dumpFile(destination, source);
        break;
    }
    if (!f.ok()) shown_ = logged_ = f.message();
    return f;
  }

  const Arguments& arguments_;
  mergeServiceImpl service_;
  mergeRequest request_;
  Arena arena_;  // every value of every input; freed whole when the run ends
  Warnings warnings_;
  std::string current_;  // the input being read or merged, as messages name it
  std::string shown_;    // the failure as standard error tells it
  std::string logged_;   // the failure as the run log records it
};

}  // namespace

int frontRun(int argc, char** argv) {
  Arguments arguments;
  std::string usage;
  if (std::string problem = checkArguments(argc, argv, arguments, usage); !problem.empty()) {
    tell(problem);
    (void)sys::writeAll(STDERR_FILENO, usage + "\n");
    return 2;
  }
  occupyStandardDescriptors();
  ignoreBrokenPipes();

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

  // A preview changes nothing, so it leaves no trace in the run log either.
  const bool preview = arguments.preview != Arguments::Preview::None;
  if (arguments.log && !preview) {
    if (Failure opened = openRunLog(arguments.logPath); !opened.ok()) {
      tell(opened.message());
      return 2;
    }
  }
  const CommandLine commandLine{argc, argv};
  if (!preview) logLine("Arguments ", commandLine);

  if (arguments.command == Arguments::Command::Merge) return MergeRun(arguments).run();
  return fileCommand(arguments);
}

}  // namespace vornelith::runner
