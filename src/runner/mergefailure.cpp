/*
 * Words a recorded merge failure as one line: the place in the file at fault, the path, then the
 * reason. mergeFailureText picks the file and the wording and gets the place from placeOfPath, a
 * one-path call of placesOfPaths. That one gets the input's text again, turns the paths into
 * search steps and looks them all up together.
 */
#include "runner/mergefailure.h"

#include <vector>

#include "document/locate.h"
#include "runner/places.h"
#include "service/mergeservice.h"

namespace vornelith::runner {

std::vector<std::string> placesOfPaths(const MergeInput& input,
                                       const std::vector<std::vector<PathStep>>& paths, bool comments) {
  std::vector<std::string> places(paths.size(), input.path + ": ");
  std::string read;
  // Kept text wins over reading again. A descriptor without kept text is not read a second time,
  // so its paths keep the bare "name: " prefix, as they do when reading fails.
  if (input.kept == nullptr && (input.fd >= 0 || !mergeServiceImpl().currentText(input.path, read).ok()))
    return places;
  const std::string& text = input.kept != nullptr ? *input.kept : read;
  if (text.empty()) return places;
  std::vector<LocatePath> located;
  located.reserve(paths.size());
  for (const std::vector<PathStep>& path : paths) located.push_back(locatePathOf(path));
  const std::vector<TextPlace> found = locatePaths(text, located, comments);
  for (size_t k = 0; k < paths.size(); ++k)
    if (found[k].line > 0) places[k] = placePrefix(input.path, found[k]);
  return places;
}

std::string placeOfPath(const MergeInput& input, std::span<const PathStep> path, bool comments) {
  // Index 0 exists even when nothing could be read, as placesOfPaths returns one entry per path on
  // every way out.
  return placesOfPaths(input, {std::vector<PathStep>(path.begin(), path.end())}, comments)[0];
}

std::string mergeFailureText(const Warnings::FailureSeen& failure, const MergeInput& source,
                             const MergeInput& delta, bool comments) {
  const std::vector<PathStep> path = failure.path.steps();
  const std::string at = pathText(path) + ": ";
  const std::string& name = delta.path;
  const std::string key = "\"" + failure.keyField + "\"";
  switch (failure.kind) {
    case MergeFailureKind::TypeMismatch:
      return placeOfPath(delta, path, comments) + at + "the source holds an object, " + name + " " +
             failure.deltaKind;
    case MergeFailureKind::DeltaNotAList:
      return placeOfPath(delta, path, comments) + at + "the source holds a list, " + name + " " +
             failure.deltaKind + (failure.directive ? " that is no list directive (no \"value\" list)" : "");
    case MergeFailureKind::DeltaListNotKeyed:
    case MergeFailureKind::SourceListNotKeyed:
      // Tested before the messages below, which quote the key field: without a string "prop" it is
      // empty.
      if (failure.directive && !failure.keyed)
        return placeOfPath(delta, path, comments) + at + "the directive in " + name +
               " names no key field (\"prop\" is missing or not a string)";
      break;
  }
  if (failure.kind == MergeFailureKind::DeltaListNotKeyed)
    return placeOfPath(delta, path, comments) + at + "the source's list is merged by key field " + key +
           ", and not every element of " + name + "'s list is an object holding a string under it";
  // Left for SourceListNotKeyed, the one kind placed in the source's text instead of the delta's.
  return placeOfPath(source, path, comments) + at +
         "not every element of the source's list is an object holding a " + "string under key field " + key +
         ", by which " + name + " merges it";
}

}  // namespace vornelith::runner
