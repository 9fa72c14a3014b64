#include "main/run.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "main/commandline.h"
#include "main/filecommands.h"
#include "main/lowercase.h"
#include "main/runlog.h"
#include "service/mergerequest.h"
#include "service/mergeservice.h"
#include "system/descriptors.h"
#include "system/sys.h"

namespace vornelith {

namespace {

// Element counts, the program's name included, that a command line should have.
constexpr int kFewestElements = 4;
constexpr int kMostElements = 6;

// Logged when the element count is outside those bounds; the run goes on all the same.
constexpr std::string_view kUsage =
    "Usage: \n$ vornelith merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

// Whether the command line holds `needed` elements; when it does not, the command is not run
// and that is logged.
bool enoughElements(const CommandLine& commandLine, int needed, const std::string& word) {
  if (commandLine.count >= needed) return true;
  logLine("Not enough arguments for", word);
  return false;
}

void merge(const CommandLine& commandLine) {
  mergeRequest request;
  request.sourceFile = commandLine.at(3);
  request.deltaFile = commandLine.at(4);
  // With no destination on the command line the path stays empty: the service then fails to
  // open it rather than write over the source.
  if (commandLine.count >= 6) request.destinationFile = commandLine.at(5);

  // The first of the two steps that choose the mode; the second, with another fallback, is
  // modeFor in the service (both side by side in service/modes.h).
  const std::string_view mergeOperator = commandLine.at(2);
  if (mergeOperator == "+") {
    logLine("Inside Add");
    request.modeName = "add";
  } else if (mergeOperator == "-") {
    logLine("Inside Remove");
    request.modeName = "remove";
  } else {
    logLine("Inside equal");
    request.modeName = "equal";
  }
  logLine(mergeServiceImpl{}.Merge(request));
}

void dispatch(const CommandLine& commandLine) {
  if (commandLine.count < 2) return;
  const std::string word = lowerCase(commandLine.at(1));
  const auto element = [&](int index) { return std::string(commandLine.at(index)); };
  if (word == "move") {
    if (enoughElements(commandLine, 4, word)) moveFile(element(2), element(3));
  } else if (word == "merge") {
    if (enoughElements(commandLine, 5, word)) merge(commandLine);
  } else if (word == "rename") {
    if (enoughElements(commandLine, 4, word)) rename(element(2), element(3));
  } else if (word == "removefile") {
    // The path is element 4; elements 2 and 3 are there but not read.
    if (enoughElements(commandLine, 5, word)) removeFile(element(4));
  }
}

// Before anything is opened: a closed standard descriptor gets /dev/null, so the run log or a
// destination never lands on one; and a write to a pipe whose reader has gone fails with EPIPE
// ("broken pipe"), which is logged, instead of ending the run silently.
void prepareProcess() {
  descriptors::openClosedStandard();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sys::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  prepareProcess();
  if (Failure opened = openRunLog(); !opened.ok()) {
    // The one thing the tool ever writes outside its run log.
    (void)sys::writeAll(STDERR_FILENO, opened.message() + "\n");
    return 2;
  }
  descriptors::claim(runLogDescriptor());
  const CommandLine commandLine{argc, argv};
  logLine("Arguments ", commandLine);
  if (argc < kFewestElements || argc > kMostElements) logLine(kUsage);
  dispatch(commandLine);
  return 0;
}

}  // namespace vornelith
