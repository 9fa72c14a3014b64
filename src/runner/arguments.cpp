/*
 * Turns the elements of a command line into a filled Arguments record, or into the text of the
 * first mistake found. checkArguments reads the options up to the command word, then the word,
 * then its operands, and passes the operands of merge and patch to their own checkers, which share
 * checkInputs. Each checker answers with an empty string for success and a message otherwise.
 * Options are recorded as they are read, but whether they suit the command is judged only once the
 * word is known. The files named are not opened here.
 */
#include "runner/arguments.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "main/lowercase.h"
#include "service/modes.h"

namespace vornelith::runner {

namespace {

// Goes with mistakes found before the command word is recognised; after that the command's own
// usage line takes its place.
constexpr std::string_view kUsage =
    "usage: vornelith-run [OPTION]... merge|patch|check|move|rename|removefile ARGUMENT... (see "
    "vornelith-run --help)";
// The command words, each with the usage line that a mistake in its operands shows.
struct CommandWord {
  // Kept in lower case, because the typed word is lowered before the two are compared: a capital
  // here would never match.
  std::string_view word;
  Arguments::Command command;
  std::string_view usage;
};
// A new row also needs its word in the "unknown command" message and in the help text, and its own
// branch in checkArguments: the final switch treats whatever it does not name as removefile.
constexpr CommandWord kCommandWords[] = {
    {"merge", Arguments::Command::Merge, "usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST"},
    {"patch", Arguments::Command::Patch, "usage: vornelith-run [OPTION]... patch SOURCE OVERLAY... DEST"},
    {"check", Arguments::Command::Check, "usage: vornelith-run [OPTION]... check FILE..."},
    {"move", Arguments::Command::Move, "usage: vornelith-run [OPTION]... move SOURCE DEST"},
    {"rename", Arguments::Command::Rename, "usage: vornelith-run [OPTION]... rename OLD NEW"},
    {"removefile", Arguments::Command::RemoveFile, "usage: vornelith-run [OPTION]... removefile PATH"},
};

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
  // The size test lets a lone "-" through, as a standard stream or the remove operator. A longer
  // operand such as "-a.json" is refused even after "--", while "./-a.json" passes.
  if (operand.size() > 1 && operand.front() == '-')
    return "unknown argument " + quoted(operand) + ": options come before the command word (a file named " +
           std::string(operand) + " is ./" + std::string(operand) + ")";
  return {};
}

// Whether `option` (argv[i]) is `name`, given as "NAME VALUE" (i then moves to the value) or
// "NAME=VALUE"; `value` is empty when the value is missing.
bool valueOf(std::string_view option, std::string_view name, int argc, char** argv, int& i,
             std::string_view& value) {
  // The next element is taken whatever it looks like: "--log --strict" makes "--strict" the value.
  // With nothing after the name, i stays put and the answer is still true, so that the caller
  // reports the missing value rather than an unknown option.
  if (option == name) {
    value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
    return true;
  }
  // The length is tested first, so that the index of the '=' is in range. Asking for '=' right
  // after the name keeps "--logs" from passing as "--log".
  if (option.size() <= name.size() || !option.starts_with(name) || option[name.size()] != '=') return false;
  value = option.substr(name.size() + 1);
  return true;
}

std::string checkIndent(std::string_view width, std::string& indent) {
  if (width == "tab") {
    indent = "\t";
    return {};
  }
  // At most two characters, all digits: std::stoi can then neither throw nor overflow. "08" gives
  // 8, while "+4" and "100" are no digits in this sense and become 0, which the range test
  // refuses.
  const bool digits =
      !width.empty() && width.size() <= 2 && width.find_first_not_of("0123456789") == std::string_view::npos;
  const int spaces = digits ? std::stoi(std::string(width)) : 0;
  if (spaces < 1 || spaces > 16)
    return "--indent takes a number of spaces (1 to 16) or 'tab', not " + quoted(width);
  // On success the indent is never empty, and checkArguments relies on that to tell whether
  // --indent was given.
  indent.assign(static_cast<size_t>(spaces), ' ');
  return {};
}

// --key PATH=FIELD[,FIELD...]: the lists at PATH matched by FIELD (several: a composite key).
std::string checkKey(std::string_view given, Arguments& arguments) {
  constexpr std::string_view kForm =
      "--key needs PATH=FIELD[,FIELD...], such as containers.ports=containerPort";
  // The first '=' divides the two halves, so a field name may hold one and a path may not:
  // "a.b=x=y" is path "a.b" and field "x=y".
  const size_t equals = given.find('=');
  if (equals == std::string_view::npos) return std::string(kForm);
  PatchKey key{std::string(given.substr(0, equals)), {}};
  // True where splitting at the separator would give an empty piece: for "", ".a", "a." and "a..b"
  // with '.'.
  const auto emptyPiece = [](std::string_view text, char separator) {
    return text.empty() || text.front() == separator || text.back() == separator ||
           text.find(std::string(2, separator)) != std::string_view::npos;
  };
  if (emptyPiece(key.path, '.'))
    return std::string(kForm) + " (an empty member name in " + quoted(key.path) + ")";
  std::string_view fields = given.substr(equals + 1);
  if (emptyPiece(fields, ',')) return std::string(kForm) + " (an empty field name in " + quoted(fields) + ")";
  // Each pass takes the text before the first comma and drops it with the comma: "name,port"
  // yields "name" and leaves "port", which has no comma and is added after the loop.
  for (size_t comma; (comma = fields.find(',')) != std::string_view::npos; fields.remove_prefix(comma + 1))
    key.fields.emplace_back(fields.substr(0, comma));
  key.fields.emplace_back(fields);
  // Added only once both halves have passed, so a faulty --key leaves the list as it was. Repeated
  // options add up in the order given.
  arguments.keys.push_back(std::move(key));
  return {};
}

// The source, the deltas and the destination of a merge or a patch.
std::string checkInputs(const std::vector<std::string_view>& operands, Arguments& arguments) {
  // Needs at least one operand, or end() - 1 is out of range; both callers have counted theirs
  // before. The last operand is the destination, the ones before it the source and the deltas in
  // order.
  arguments.inputs.assign(operands.begin(), operands.end() - 1);
  arguments.destination = operands.back();
  int fromStandardInput = 0;
  // Only inputs count: a "-" as destination is standard output, so "- delta.json -" is accepted.
  for (const std::string& input : arguments.inputs) fromStandardInput += input == "-" ? 1 : 0;
  if (fromStandardInput > 1) return "standard input ('-') can be read only once";
  if (arguments.preview == Arguments::Preview::Diff && arguments.destination == "-")
    return "--diff compares with the destination file, and standard output ('-') is none";
  return {};
}

std::string checkMerge(const std::vector<std::string_view>& operands, Arguments& arguments) {
  // Four is the least: operator, source, one delta, destination.
  if (operands.size() < 4) return "merge needs an operator, a source, at least one delta and a destination";
  const std::string_view op = operands[0];
  // The operators of the mode table, and no other (the tool takes any other as equal).
  const auto row = std::find_if(std::begin(kModes), std::end(kModes),
                                [&](const ModeRow& mode) { return mode.mergeOperator == op; });
  if (row == std::end(kModes)) {
    std::string choices;  // "'+' (add), '-' (remove) or '=' (equal)"
    // Built from the mode table, so a mode added there shows up in the message. The separator
    // before the last entry is " or ", before the others ", ".
    for (size_t i = 0; i < std::size(kModes); ++i) {
      if (i > 0) choices += i + 1 == std::size(kModes) ? " or " : ", ";
      choices.append("'").append(kModes[i].mergeOperator).append("' (").append(kModes[i].name).append(")");
    }
    return "unknown merge operator " + quoted(op) + ": use " + choices + ", quoted";
  }
  arguments.mergeOperator = std::string(row->mergeOperator);
  // The operator is left off, so that checkInputs sees the same layout as for a patch: source,
  // deltas, destination.
  return checkInputs({operands.begin() + 1, operands.end()}, arguments);
}

std::string checkPatch(const std::vector<std::string_view>& operands, Arguments& arguments) {
  if (operands.size() < 3) return "patch needs a source, at least one overlay and a destination";
  return checkInputs(operands, arguments);
}

}  // namespace

// Returns an empty string when the command line can be run, otherwise the mistake, with the
// fitting usage line in `usage`. After a mistake `arguments` may be partly filled.
std::string checkArguments(int argc, char** argv, Arguments& arguments, std::string& usage) {
  usage = kUsage;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    // A lone "-" or an empty element is no option: it ends the loop and is then looked up as the
    // command word.
    if (option.size() < 2 || option.front() != '-') break;
    // Answers at once, so nothing after it is checked, whereas a mistake before it is still
    // reported.
    if (option == "-h" || option == "--help") {
      arguments.command = Arguments::Command::Help;
      return {};
    }
    if (option == "--version") {
      arguments.command = Arguments::Command::Version;
      return {};
    }
    std::string_view value;
    if (valueOf(option, "--log", argc, argv, i, value)) {
      const std::string_view file = value;
      if (file.empty() || file == "-") return "--log needs a file name";
      arguments.log = true;
      arguments.logNamed = true;
      arguments.logPath = file;
    } else if (option == "--no-log") {
      // Of --log and --no-log the later one wins, since each sets both flags.
      arguments.log = false;
      arguments.logNamed = false;
    } else if (option == "--check") {
      // Repeating --check is harmless; only the pair is refused, in either order.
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
    } else if (option == "--explain") {
      arguments.explain = true;
    } else if (option == "--key" || option.starts_with("--key=")) {
      // Tested here so that argv[++i] below stays within the array. The 6 is the length of
      // "--key=".
      if (option == "--key" && i + 1 >= argc) return "--key needs PATH=FIELD[,FIELD...]";
      if (std::string problem = checkKey(option == "--key" ? argv[++i] : option.substr(6), arguments);
          !problem.empty())
        return problem;
    } else if (option == "--jsonc") {
      arguments.jsonc = true;
    } else if (option == "--keep-format") {
      arguments.keepFormat = true;
    } else if (valueOf(option, "--indent", argc, argv, i, value)) {
      if (std::string problem = checkIndent(value, arguments.indent); !problem.empty()) return problem;
    } else {
      return "unknown option " + quoted(option);
    }
  }
  // Also reached when "--" is the last element.
  if (i >= argc) return "no command given";
  // Tested after the loop, so that --exit-code may stand before --diff.
  if (arguments.exitCode && arguments.preview != Arguments::Preview::Diff)
    return "--exit-code goes with --diff: the status tells whether the destination would change";

  const std::string word = lowerCase(argv[i]);
  std::vector<std::string_view> operands(argv + i + 1, argv + argc);
  const auto* found = std::find_if(std::begin(kCommandWords), std::end(kCommandWords),
                                   [&](const CommandWord& command) { return command.word == word; });
  if (found != std::end(kCommandWords)) {
    // From here on a mistake is shown with this command's usage line.
    usage = found->usage;
    arguments.command = found->command;
  } else {
    return "unknown command " + quoted(argv[i]) + ": use merge, patch, check, move, rename or removefile";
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
  if (arguments.explain && arguments.command != Arguments::Command::Merge &&
      arguments.command != Arguments::Command::Patch)
    return "--explain tells what a merge or a patch changed, and goes with merge and patch only";
  if (!arguments.keys.empty() && arguments.command != Arguments::Command::Patch)
    return "--key goes with patch only";
  // Merge and patch leave here. The tests below therefore refuse, for the other commands, what
  // these two accept: layout options, previews and "-" operands.
  if (arguments.command == Arguments::Command::Merge) return checkMerge(operands, arguments);
  if (arguments.command == Arguments::Command::Patch) return checkPatch(operands, arguments);
  if (arguments.keepFormat || !arguments.indent.empty())
    return "--keep-format and --indent go with merge and patch";
  if (arguments.jsonc && arguments.command != Arguments::Command::Check)
    return "--jsonc goes with merge, patch and check";

  if (arguments.preview != Arguments::Preview::None)
    return "--check and --diff preview a merge or a patch only";
  for (size_t k = 0; k < operands.size(); ++k) {
    // "removefile - - a.txt" passes, "removefile -" does not.
    if (operands[k] == "-" && !(firstTwoUnread && k < 2))
      return "'-' stands for standard input or output only in a merge or a patch (a file named - is ./-)";
  }
  switch (arguments.command) {
    case Arguments::Command::Check:
      if (operands.empty()) return "check needs at least one file";
      arguments.inputs.assign(operands.begin(), operands.end());
      return {};
    case Arguments::Command::Move:
    case Arguments::Command::Rename:
      // `word` is the lowered command word, so one message serves both commands.
      if (operands.size() != 2) return word + " needs two paths";
      arguments.path = operands[0];
      arguments.destination = operands[1];
      return {};
    // Only removefile gets here: merge and patch have returned above, help and version inside the
    // option loop.
    default:
      if (operands.size() != 1 && operands.size() != 3) return "removefile needs one path";
      // The last operand is the path in both forms, with one operand or with three.
      arguments.path = operands.back();
      return {};
  }
}

// A raw string, so line breaks and quotes appear as typed; a closing parenthesis directly followed
// by a double quote would end it early. Options and limits are spelled out by hand and must follow
// changes to the checks above.
std::string_view helpText() {
  return R"(Usage: vornelith-run [OPTION]... merge +|-|= SOURCE DELTA... DEST
  or:  vornelith-run [OPTION]... patch SOURCE OVERLAY... DEST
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

patch applies each OVERLAY to SOURCE in turn, likewise: members are added or
replaced, null deletes one, lists of objects are matched by "name" (or --key),
other lists are replaced, and "$patch" asks for replace, delete, union or
remove. See PATCH in vornelith-run(1).

check reads each FILE as merge reads an input and prints FILE:LINE:COLUMN and
the fault for each one that fails; it writes and logs nothing.

Options (before the command word):
      --check       read and merge, write nothing; fails where DEST's folder
                    does not exist or DEST could not be written
      --diff        write nothing; show how DEST would change, as a unified diff
      --exit-code   with --diff: exit with 1 when DEST would change, else 0
      --explain     merge, patch: tell on standard error each path of DEST
                    that the run changes, its old and new value and the
                    DELTA or OVERLAY file, line and column that last set or
                    deleted it (after the diff with --diff)
      --canonical   with check: also fail a file not in the fixed text form
      --jsonc       merge, patch, check: read inputs that hold // and /* */
                    comments and trailing commas
      --keep-format merge, patch: write DEST in the form of SOURCE's text: its
                    member order, spacing, escapes, numbers, line ends and,
                    with --jsonc, its comments; new text in its layout
      --indent N|tab
                    merge, patch: indent by N spaces (1 to 16) or by tabs
      --log FILE    append the run log to FILE instead of ./vornelith.log
      --no-log      keep no run log
  -q, --quiet       show no warnings
      --strict      make warnings failures: nothing is written
      --key PATH=FIELD[,FIELD...]
                    patch: match the elements of the lists at PATH (member
                    names joined by '.') by FIELD, or by several fields
  -h, --help        show this help and exit
      --version     show the version and exit

The run log: merge, patch, move, rename and removefile append their entries
to ./vornelith.log in the working directory, or to the --log FILE. None is
kept with --no-log, by --check, --diff and check, nor by a merge or a patch to
'-' (standard output) unless --log FILE is given.

Warnings tell of elements that a merge drops because several share one key
value, of elements that remove leaves without their key field (and of a keyed
list whose every element lost it), of a member given {} under remove (it
retires nothing; null does), of a number that the document cannot hold
exactly, of a DELTA or OVERLAY member whose name differs from a SOURCE member
only by case or surrounding spaces, and of a patch element that matches
several elements sharing its key.

Exit status: 0 success (also for a preview that finds changes, unless
--exit-code), 1 the command failed (or, with --diff --exit-code, DEST would
change), 2 a usage error or the run could not start (nothing was touched).
See vornelith-run(1).
)";
}

}  // namespace vornelith::runner
