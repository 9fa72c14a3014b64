#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document/arena.h"
#include "document/value.h"
#include "service/mergeobserver.h"
#include "system/failure.h"

namespace vornelith {

/// The key field (or fields, a composite key) that matches the elements of the lists at one
/// place: `path` names the lists by member names from the root joined by "." (lists on the way
/// are passed through: "containers.ports" is the "ports" list of every element of "containers").
struct PatchKey {
  std::string path;
  std::vector<std::string> fields;
};

/// What a patch tells beyond its failure.
class IPatchObserver {
 public:
  virtual ~IPatchObserver() = default;
  /// The overlay element at `path` matched `count` (two or more) document elements that share
  /// its key, and patched each of them.
  virtual void sharedKey(std::string_view path, size_t count) = 0;
  /// The patch fails at `path` of the overlay, outermost first: its members, and its elements of
  /// keyed lists by their key value, as far as a step can be named so. An element named by its
  /// position, by several key fields or by a key value that is no string ends the path there.
  /// The steps name texts of the overlay, to be copied before the patch returns.
  virtual void failedAt(std::span<const PathStep> path) { (void)path; }
};

/// Failure texts of a patch that a front end tells apart.
inline constexpr std::string_view kPatchTypeMismatch = "TypeMismatch: ";

/// Applies `overlay` to `document` in place, by the rules of a patch: objects member by member,
/// null deletes, lists of objects matched by a key field (`keys`, else "name", unless a list
/// directive names one), other lists replaced, and the "$patch" directives. The overlay is left
/// as it was; its strings may be shared with the document, so both must live in `arena`.
///
/// A failure reads "PATH: what", PATH naming the place outermost first: member names joined by
/// ".", a keyed element as "[field=value]", any other element by its position, "[3]"; a failure
/// at the top level has no PATH. Nothing of the document is to be used after a failure.
///
/// `changes`, when not null, hears of each overlay name that a document object lacks but holds
/// in another case or spacing, and, when it wants changes, of every path of the document that
/// the patch changed: a member or keyed element set, added or deleted; a list that the overlay
/// replaced or that a union or remove changed, as one value; an element of a keyed list by its
/// key ([field=value], each field of a key of several).
Failure patchDocument(Value& document, const Value& overlay, Arena& arena, const std::vector<PatchKey>& keys,
                      IPatchObserver* observer = nullptr, IMergeObserver* changes = nullptr);

}  // namespace vornelith
