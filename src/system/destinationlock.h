#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "system/failure.h"
#include "system/pathwalk.h"

namespace vornelith {

/// Serialises runs that write one destination, so that each takes effect: a run that writes one
/// of its inputs reads the result of the run before it and adds its delta to it, and a run that
/// writes anything else puts its whole text there after the one before it.
///
/// The lock is an open-file-description write lock (F_OFD_SETLK) on the destination itself,
/// opened for writing: only a user who may write the file can take it, so nobody else can delay
/// a run, and two hard-linked names of one file share it. No lock file is made anywhere. Once
/// taken, the name must still lead to the locked file; where another run replaced it meanwhile
/// (a replacement is a new file), the lock is taken again on the new one. It is held from before
/// the inputs are read until the new text is in place and its folder flushed, and released when
/// the object goes.
///
/// Anyone who may read the file can take a read lock on it, which keeps the write lock from every
/// writer, and is not waited for. The run then takes a read lock too (where it may read the
/// file), so that no writer gets the write lock until it is done, and goes ahead bound to the
/// file as it was before the inputs were read: ReplacingFile puts the new text in place only over that
/// file unchanged, and otherwise fails the write with nothing written; overtaken() tells the
/// run so, and the run starts again from reading its inputs (see runMergeJob).
///
/// Only an existing regular file is locked: a device, a FIFO, a descriptor the run inherited and
/// a file system without locks are written unlocked, as is a destination that does not exist yet
/// (see MergeJob: a run that finds it made meanwhile writes again, under the lock). A lock held
/// for longer than a minute (by another writer of the file) is not waited for further: a run
/// that writes one of its inputs ends with "write <destination>: resource temporarily
/// unavailable", before anything is read; any other run goes ahead unlocked, still bound to the
/// file it opens.
class DestinationLock {
 public:
  DestinationLock() = default;
  ~DestinationLock();
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  /// Walks to `destination` once and takes the lock on the file there (see above). `inputs` are
  /// the run's input paths, looked at only when the wait was too long.
  Failure take(const std::string& destination, const std::vector<std::string>& inputs);

  /// For a destination that take() found missing, once the merge went through: walks to it once
  /// more and opens it for writing as ReplacingFile::open(mode) does, creating it where it is
  /// still missing, and locks what it opened. Another run that made it meanwhile, or holds it,
  /// goes first. A failure of the open is "open <destination>: <reason>"; a name that is still
  /// missing (where the walk makes nothing) leaves file() empty, for the writer to make.
  Failure takeCreating(const std::string& destination, mode_t mode);

  /// Whether `written`, the failure of the write that the file was handed to, says that another
  /// writer changed or replaced the destination after it was walked to here, or, for a run
  /// that another user's read lock kept from the lock, holds the lock by the commit: nothing was
  /// written, and a run that starts again from reading its inputs takes effect after that
  /// writer.
  bool overtaken(const Failure& written) const;

  /// Whether the lock is held.
  bool held() const { return locked_; }
  /// Whether the destination did not exist when take() looked.
  bool missing() const { return missing_; }
  /// The destination as opened for writing (none where take() locked nothing), with the folder
  /// that holds it, for ReplacingFile::open. The lock lasts as long as this descriptor stays
  /// open, also once it is handed over.
  WalkedFile& file() { return file_; }

 private:
  /// Opens the regular file that the walk `looked` reached for writing and locks it, waiting
  /// until `deadline` (CLOCK_MONOTONIC seconds); 0 when locked, ESTALE when the name no longer
  /// leads to it, EWOULDBLOCK when the wait was too long, or the errno of a step that failed.
  int lockWalked(WalkedFile& looked, long deadline);
  /// Locks `file`, opened for writing, and checks that its name still leads to it; the results
  /// of lockWalked.
  static int lockOpened(const WalkedFile& file, long deadline, int& reading);

  WalkedFile file_;
  std::string destination_;
  struct stat taken_ {};  // the status of the file opened, as it was before the inputs were read
  bool locked_ = false;
  bool contended_ = false;  // a read lock kept it from the lock
  int reading_ = -1;        // then: the file opened for reading, holding a read lock too
  bool missing_ = false;
};

}  // namespace vornelith
