#include "runner/arguments.h"

#include "main/lowercase.h"

namespace vornelith::runner {

namespace {

constexpr std::string_view kUsage =
    "usage: vornelith-run [OPTION]... merge|check|move|rename|removefile ARGUMENT... (see vornelith-run "
    "--help)";
constexpr std::string_view kMergeUsage = "usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST";
constexpr std::string_view kCheckUsage = "usage: vornelith-run [OPTION]... check FILE...";
constexpr std::string_view kMoveUsage = "usage: vornelith-run [OPTION]... move SOURCE DEST";
constexpr std::string_view kRenameUsage = "usage: vornelith-run [OPTION]... rename OLD NEW";
constexpr std::string_view kRemoveUsage = "usage: vornelith-run [OPTION]... removefile PATH";

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

// The command's own arguments: file names, "-", and for merge the operator. Everything that
// could be an option was meant to come before the command word.
std::string checkOperand(std::string_view operand) {
  if (operand.empty()) return "an empty argument names no file";
  if (operand.size() > 1 && operand.front() == '-')
    return "unknown argument " + quoted(operand) + ": options come before the command word (a file named " +
           std::string(operand) + " is ./" + std::string(operand) + ")";
  return {};
}

std::string checkMerge(const std::vector<std::string_view>& operands, Arguments& arguments) {
  if (operands.size() < 4) return "merge needs an operator, a source, at least one delta and a destination";
  const std::string_view op = operands[0];
  if (op != "+" && op != "-" && op != "=")
    return "unknown merge operator " + quoted(op) + ": use '+' (add), '-' (remove) or '=' (equal), quoted";
  arguments.mergeOperator = std::string(1, op.front());
  arguments.inputs.assign(operands.begin() + 1, operands.end() - 1);
  arguments.destination = operands.back();
  int fromStandardInput = 0;
  for (const std::string& input : arguments.inputs) fromStandardInput += input == "-" ? 1 : 0;
  if (fromStandardInput > 1) return "standard input ('-') can be read only once";
  if (arguments.preview == Arguments::Preview::Diff && arguments.destination == "-")
    return "--diff compares with the destination file, and standard output ('-') is none";
  return {};
}

}  // namespace

std::string checkArguments(int argc, char** argv, Arguments& arguments, std::string& usage) {
  usage = kUsage;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option.size() < 2 || option.front() != '-') break;
    if (option == "-h" || option == "--help") {
      arguments.command = Arguments::Command::Help;
      return {};
    }
    if (option == "--version") {
      arguments.command = Arguments::Command::Version;
      return {};
    }
    if (option == "--log" || option.starts_with("--log=")) {
      std::string_view file;
      if (option == "--log") {
        if (i + 1 >= argc) return "--log needs a file name";
        file = argv[++i];
      } else {
        file = option.substr(6);
      }
      if (file.empty() || file == "-") return "--log needs a file name";
      arguments.log = true;
      arguments.logNamed = true;
      arguments.logPath = file;
    } else if (option == "--no-log") {
      arguments.log = false;
      arguments.logNamed = false;
    } else if (option == "--check") {
      if (arguments.preview == Arguments::Preview::Diff) return "--check and --diff exclude each other";
      arguments.preview = Arguments::Preview::Check;
    } else if (option == "--diff") {
      if (arguments.preview == Arguments::Preview::Check) return "--check and --diff exclude each other";
      arguments.preview = Arguments::Preview::Diff;
    } else if (option == "-q" || option == "--quiet") {
      arguments.quiet = true;
    } else if (option == "--strict") {
      arguments.strict = true;
    } else if (option == "--exit-code") {
      arguments.exitCode = true;
    } else if (option == "--canonical") {
      arguments.canonical = true;
    } else {
      return "unknown option " + quoted(option);
    }
  }
  if (i >= argc) return "no command given";
  if (arguments.exitCode && arguments.preview != Arguments::Preview::Diff)
    return "--exit-code goes with --diff: the status tells whether the destination would change";

  const std::string word = lowerCase(argv[i]);
  std::vector<std::string_view> operands(argv + i + 1, argv + argc);
  if (word == "merge") {
    usage = kMergeUsage;
    arguments.command = Arguments::Command::Merge;
  } else if (word == "check") {
    usage = kCheckUsage;
    arguments.command = Arguments::Command::Check;
  } else if (word == "move") {
    usage = kMoveUsage;
    arguments.command = Arguments::Command::Move;
  } else if (word == "rename") {
    usage = kRenameUsage;
    arguments.command = Arguments::Command::Rename;
  } else if (word == "removefile") {
    usage = kRemoveUsage;
    arguments.command = Arguments::Command::RemoveFile;
  } else {
    return "unknown command " + quoted(argv[i]) + ": use merge, check, move, rename or removefile";
  }

  // In the tool's form of removefile the path comes third; the two operands before it are not
  // read, so "-" may stand there.
  const bool firstTwoUnread = arguments.command == Arguments::Command::RemoveFile && operands.size() == 3;
  for (size_t k = 0; k < operands.size(); ++k) {
    if (firstTwoUnread && k < 2 && operands[k] == "-") continue;
    if (std::string problem = checkOperand(operands[k]); !problem.empty()) return problem;
  }

  if (arguments.canonical && arguments.command != Arguments::Command::Check)
    return "--canonical goes with check";
  if (arguments.command == Arguments::Command::Merge) return checkMerge(operands, arguments);

  if (arguments.preview != Arguments::Preview::None) return "--check and --diff preview a merge only";
  for (size_t k = 0; k < operands.size(); ++k) {
    if (operands[k] == "-" && !(firstTwoUnread && k < 2))
      return "'-' stands for standard input or output only in a merge (a file named - is ./-)";
  }
  switch (arguments.command) {
    case Arguments::Command::Check:
      if (operands.empty()) return "check needs at least one file";
      arguments.inputs.assign(operands.begin(), operands.end());
      return {};
    case Arguments::Command::Move:
    case Arguments::Command::Rename:
      if (operands.size() != 2) return word + " needs two paths";
      arguments.path = operands[0];
      arguments.destination = operands[1];
      return {};
    default:
      if (operands.size() != 1 && operands.size() != 3) return "removefile needs one path";
      arguments.path = operands.back();
      return {};
  }
}

std::string_view helpText() {
  return R"(Usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST
  or:  vornelith-run [OPTION]... check FILE...
  or:  vornelith-run [OPTION]... move SOURCE DEST
  or:  vornelith-run [OPTION]... rename OLD NEW
  or:  vornelith-run [OPTION]... removefile PATH
Merge JSON documents, check them, or move, rename or remove a file, and tell
the outcome.

merge applies each DELTA to SOURCE in turn, in memory, and writes the result to
DEST once, in one fixed text form: '+' adds, '-' removes, '=' only updates what
SOURCE has. '-' as SOURCE or as one DELTA reads standard input; '-' as DEST
writes standard output. Nothing is written unless every step succeeded.

check reads each FILE as merge reads an input and prints FILE:LINE:COLUMN and
the fault for each one that fails; it writes and logs nothing.

Options (before the command word):
      --check       read and merge, write nothing; fails where DEST's folder
                    does not exist or DEST could not be written
      --diff        write nothing; show how DEST would change, as a unified diff
      --exit-code   with --diff: exit with 1 when DEST would change, else 0
      --canonical   with check: also fail a file not in the fixed text form
      --log FILE    append the run log to FILE instead of ./vornelith.log
      --no-log      keep no run log
  -q, --quiet       show no warnings
      --strict      make warnings failures: nothing is written
  -h, --help        show this help and exit
      --version     show the version and exit

The run log: merge, move, rename and removefile append their entries to
./vornelith.log in the working directory, or to the --log FILE. None is kept
with --no-log, by --check, --diff and check, nor by a merge to '-' (standard
output) unless --log FILE is given.

Warnings tell of elements that a merge drops because several share one key
value, and of elements that remove leaves without their key field.

Exit status: 0 success (also for a preview that finds changes, unless
--exit-code), 1 the command failed (or, with --diff --exit-code, DEST would
change), 2 a usage error or the run could not start (nothing was touched).
See vornelith-run(1).
)";
}

}  // namespace vornelith::runner
