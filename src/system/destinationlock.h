#pragma once

#include <string>
#include <vector>

#include "system/failure.h"

namespace vornelith {

/// Serialises runs that write a destination which is also one of their inputs, so that two such
/// runs at once both take effect: the second waits for the first and merges into its result.
///
/// The lock is an advisory one (flock) on the folder that holds the destination, so no file is
/// left behind. It is taken before the inputs are read and released when the object goes, after
/// the replacement has been renamed and the folder flushed. A run whose destination is not one
/// of its inputs takes the lock only once it has merged, for the writing (takeForWriting). A file system
/// without locks is written unlocked; a lock held for longer than a minute (by another user who
/// may read the folder) ends the run with "write <destination>: resource temporarily
/// unavailable", before anything is read.
class DestinationLock {
 public:
  DestinationLock() = default;
  ~DestinationLock();
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  /// Takes the lock when `destination` names the same file as one of `inputs`.
  Failure take(const std::string& destination, const std::vector<std::string>& inputs);

  /// Takes the lock, unless it is held already, for the writing of `destination` alone (the
  /// folder of the file it leads to, or of the name where it does not exist yet), so that two
  /// runs that write one destination at once both take effect, one after the other, instead of
  /// the later one finding its file replaced. A lock held longer than a minute by someone else
  /// is not waited for further: the write goes ahead unlocked, still bound to the file it opens.
  void takeForWriting(const std::string& destination);

  bool held() const { return folder_ >= 0; }

 private:
  /// Locks the folder reached as `walked` (O_PATH), waiting up to a minute; EWOULDBLOCK when
  /// that was not enough, 0 when locked or when the file system has no locks.
  int lockFolder(int walked);

  int folder_ = -1;  // the locked folder
};

}  // namespace vornelith
