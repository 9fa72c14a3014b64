#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/warnings.h"
#include "service/mergejob.h"

namespace vornelith::runner {

/// A merge failure as vornelith-run tells it: the place in the file at fault (the delta's, or
/// the source's for a source list that cannot be keyed), the path outermost first and what met
/// there, as in "prod.json:7:15: database.pool: the source holds an object, prod.json a number".
/// The place comes from reading the file's text again (standard input: the text kept as it was
/// read; nothing for a file that can no longer be read).
/// `comments`: the texts were read with comments.
std::string mergeFailureText(const Warnings::FailureSeen& failure, const MergeInput& source,
                             const MergeInput& delta, bool comments);

/// "name:line:column: " for the place of the value at `path` in the text of `input`, read again;
/// "name: " where there is none.
std::string placeOfPath(const MergeInput& input, std::span<const PathStep> path, bool comments);
/// placeOfPath for several paths, in one read and one pass over the text.
std::vector<std::string> placesOfPaths(const MergeInput& input,
                                       const std::vector<std::vector<PathStep>>& paths, bool comments);

}  // namespace vornelith::runner
