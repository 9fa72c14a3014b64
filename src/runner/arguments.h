#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/patch.h"

namespace vornelith::runner {

/// What the command line asks for, once it has been checked.
struct Arguments {
  enum class Command { Help, Version, Merge, Patch, Check, Move, Rename, RemoveFile };
  enum class Preview { None, Check, Diff };

  Command command = Command::Help;
  Preview preview = Preview::None;
  bool log = true;
  /// --log FILE was given: a run log is kept even where it is not by default.
  bool logNamed = false;
  std::string logPath = "vornelith.log";
  bool quiet = false;
  bool strict = false;
  /// --diff: status 1 when the destination would change.
  bool exitCode = false;
  /// check: a file not in the canonical text form fails too.
  bool canonical = false;
  /// merge: tell on standard error each path the merge changed and what set it.
  bool explain = false;
  /// merge, check: inputs may hold comments and trailing commas.
  bool jsonc = false;
  /// merge: DEST is written in the form of the source's text instead of the canonical one.
  bool keepFormat = false;
  /// merge: the indentation asked for (a tab, or spaces); empty: the form's own.
  std::string indent;

  /// merge: "+", "-" or "=".
  std::string mergeOperator;
  /// patch: the key fields given with --key, in order.
  std::vector<PatchKey> keys;
  /// merge, patch: the source, then the deltas (overlays) in order; "-" is standard input. check: the files.
  std::vector<std::string> inputs;
  /// merge: the destination, "-" for standard output; move and rename: the new path.
  std::string destination;
  /// move: the source; rename: the old path; removefile: the path to delete.
  std::string path;
};

/// Checks the command line (element 0 is the program's name). Returns the empty text and fills
/// `arguments`, or returns what is wrong with it; then `usage` holds the one-line usage that
/// fits the mistake.
std::string checkArguments(int argc, char** argv, Arguments& arguments, std::string& usage);

/// The text of --help.
std::string_view helpText();

}  // namespace vornelith::runner
