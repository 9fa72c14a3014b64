#include "main/run.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "main/commandline.h"
#include "main/filecommands.h"
#include "main/lowercase.h"
#include "main/runlog.h"
#include "service/mergerequest.h"
#include "service/mergeservice.h"
#include "service/modes.h"
#include "system/process.h"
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

  const ModeRow& mode = modeOfOperator(commandLine.at(2));
  logLine(mode.logText);
  request.modeName = mode.name;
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

}  // namespace

int run(int argc, char** argv) {
  setUpProcess();
  if (Failure opened = openRunLog(); !opened.ok()) {
    // The one thing the tool ever writes outside its run log.
    (void)sys::writeAll(STDERR_FILENO, opened.message() + "\n");
    return 2;
  }
  const CommandLine commandLine{argc, argv};
  logLine("Arguments ", commandLine);
  if (argc < kFewestElements || argc > kMostElements) logLine(kUsage);
  dispatch(commandLine);
  return 0;
}

}  // namespace vornelith
